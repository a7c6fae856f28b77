// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Matching notifications: what iterators yield and when handlers run.
#include <thread>

#include "tests/host/sim/sim_test_support.h"

namespace {

using namespace simtest;

// A notification port on the calling thread's run loop, with its master port.
class NotificationTest : public SimBusTest {
 protected:
  // The count is taken before the ports are made, and the master port must exist before the
  // notification port that is created from it.
  void SetUp() override {
    SimBusTest::SetUp();
    handlesBefore_ = bus().liveHandles();
    ASSERT_EQ(host::masterPort(&master_), host::kIOReturnSuccess);
    port_ = host::notificationPortCreate(master_);
    ASSERT_NE(port_, nullptr);
  }
  // Gives things back in the reverse of the order they were made: iterators, notification port,
  // master port. Only then can the handle count be back at its starting value.
  void TearDown() override {
    for (io_iterator_t it : iterators_) host::objectRelease(it);
    host::notificationPortDestroy(port_);
    host::releaseMasterPort(master_);
    EXPECT_EQ(bus().liveHandles(), handlesBefore_);
  }
  // Handlers are called only if a test does this. Without it, iterators still fill but nothing is
  // called.
  void attachToRunLoop() { host::runLoopAddSource(host::notificationPortGetRunLoopSource(port_)); }

  // Registers with a handler that counts its calls and drains the iterator
  // (recording the entry IDs) if drainInHandler.
  io_iterator_t registerCounting(const char* type, const host::MatchingDictionary& criteria) {
    io_iterator_t iterator = 0;
    EXPECT_EQ(host::addMatchingNotification(port_, type, criteria, &NotificationTest::handler, this,
                                            &iterator),
              host::kIOReturnSuccess);
    // Kept so that TearDown releases it; tests may drain the iterator but must not release it.
    iterators_.push_back(iterator);
    return iterator;
  }
  // Static so that it can be passed as a plain function pointer; the test object comes back
  // through refCon. Draining arms the iterator again, so with drainInHandler_ off there is one
  // call and then silence until the test drains.
  static void handler(void* refCon, io_iterator_t iterator) {
    auto* self = static_cast<NotificationTest*>(refCon);
    ++self->calls_;
    if (self->drainInHandler_) {
      for (auto id : drain(iterator)) self->seen_.push_back(id);
    }
  }

  std::uint64_t entryOf(sim::BoardId board) { return bus().entryID(board); }

  host::MasterPort master_ = 0;
  host::NotificationPort* port_ = nullptr;
  std::vector<io_iterator_t> iterators_;
  std::size_t handlesBefore_ = 0;
  int calls_ = 0;
  bool drainInHandler_ = true;
  // Entry IDs the handler drained, in order and over all its calls; what a test drains itself
  // isn't in here.
  std::vector<std::uint64_t> seen_;
};

TEST_F(NotificationTest, FirstMatchStartsWithPresentBoardsAndCallsBackOnceArmed) {
  attachToRunLoop();
  const auto a = bus().plugProgrammed(kVendor, 0x8001);
  bus().plugProgrammed(kVendor, 0x8030);  // another product: never matches
  const auto b = bus().plugProgrammed(kVendor, 0x8001);
  const io_iterator_t it =
      registerCounting(host::kIOFirstMatchNotification, matching(kVendor, 0x8001));
  // This drain does two things: it yields the boards already present, in the order they were
  // plugged, and it arms the notification for the next arrival.
  EXPECT_EQ(drain(it), (std::vector<std::uint64_t>{entryOf(a), entryOf(b)}));

  const auto c = bus().plugProgrammed(kVendor, 0x8001);
  EXPECT_EQ(calls_, 0) << "handlers run only from the run loop";
  bus().runUntilIdle();
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(seen_, std::vector<std::uint64_t>{entryOf(c)});
}

TEST_F(NotificationTest, ArrivalWhileNotArmedIsQueuedWithoutCallback) {
  attachToRunLoop();
  drainInHandler_ = false;
  // Leaving out the product matches every product of the vendor, so the three different boards
  // below all count.
  const io_iterator_t it =
      registerCounting(host::kIOFirstMatchNotification, matching(kVendor, std::nullopt));
  const auto a = bus().plugProgrammed(kVendor, 0x8001);  // not drained yet: no callback
  bus().runUntilIdle();
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(drain(it), std::vector<std::uint64_t>{entryOf(a)});
  bus().plugProgrammed(kVendor, 0x8010);  // armed: one callback
  bus().plugProgrammed(kVendor, 0x8011);  // not drained since: no second one
  bus().runUntilIdle();
  EXPECT_EQ(calls_, 1);
  // Both boards are in the iterator although the handler ran once: the number of calls says
  // nothing about how many boards have arrived.
  EXPECT_EQ(drain(it).size(), 2u);
}

TEST_F(NotificationTest, PortWithoutRunLoopNeverCallsButTerminateIteratorFills) {
  const auto a = bus().plugProgrammed(kVendor, 0x8001);
  // The entry ID is read while the board is still plugged, to compare with what the iterator
  // yields after it has gone.
  const std::uint64_t entry = entryOf(a);
  const io_iterator_t gone =
      registerCounting(host::kIOTerminatedNotification, matching(kVendor, 0x8001));
  // No board has left yet, so there is nothing to yield, but the drain is still needed to arm the
  // notification.
  EXPECT_TRUE(drain(gone).empty());
  bus().unplug(a);
  bus().runUntilIdle();
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(drain(gone), std::vector<std::uint64_t>{entry});
}

TEST_F(NotificationTest, RunLoopServesAPlugFromAnotherThreadAndStops) {
  attachToRunLoop();
  registerCounting(host::kIOFirstMatchNotification, matching(kVendor, 0x8001));
  for (io_iterator_t it : iterators_) drain(it);
  std::thread other([this] {
    bus().schedule(sim::Millis(10), [this] { bus().plugProgrammed(kVendor, 0x8001); });
  });
  // Joining before the loop runs makes sure the plug is already scheduled; otherwise the loop
  // could go idle and stop before there was anything to serve.
  other.join();
  bus().setIdleHook([this] { bus().stopRunLoop(); });
  host::runLoopRun();
  EXPECT_EQ(calls_, 1);
  // The clock is simulated and stands at exactly the scheduled time, however long the test really
  // took.
  EXPECT_EQ(bus().now(), sim::Millis(10));
}

}  // namespace
