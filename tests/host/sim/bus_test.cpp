// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The bus as a whole: master port and dictionary faults, registrations,
// handles, the virtual clock and the run loop.
#include "tests/host/sim/sim_test_support.h"

namespace {

using namespace simtest;

// Adds nothing to SimBusTest; it gives these tests a suite name of their own.
class BusTest : public SimBusTest {};

TEST_F(BusTest, MasterPortFollowsFaultsAndIsCounted) {
  struct Case {
    const char* name;
    host::IOReturn status;
    bool null;
    host::IOReturn expectStatus;
    // Kept apart from expectStatus because the last row reports success and still hands out no
    // port.
    bool expectPort;
  };
  const Case cases[] = {
      {"healthy", host::kIOReturnSuccess, false, host::kIOReturnSuccess, true},
      {"refused", host::kIOReturnNotPrivileged, false, host::kIOReturnNotPrivileged, false},
      {"null port", host::kIOReturnSuccess, true, host::kIOReturnSuccess, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults stay set until they are edited again, so each pass writes both fields. Otherwise the
    // refusal of the second row would carry over into the third, which expects success.
    bus().editFaults([&](sim::BusFaults& f) { f.masterPortStatus = c.status; });
    bus().editFaults([&](sim::BusFaults& f) { f.masterPortNull = c.null; });
    const std::size_t before = bus().liveHandles();
    host::MasterPort port = 0;
    EXPECT_EQ(host::masterPort(&port), c.expectStatus);
    EXPECT_EQ(port != 0, c.expectPort);
    // Counted relative to the start of the pass: the healthy row goes up by one and back down on
    // release, while a refused or null port must not leave a handle behind.
    EXPECT_EQ(bus().liveHandles(), before + (c.expectPort ? 1 : 0));
    if (port != 0) host::releaseMasterPort(port);
    EXPECT_EQ(bus().liveHandles(), before);
  }
}

TEST_F(BusTest, DictionaryAndPortFaults) {
  EXPECT_NE(host::serviceMatching(host::kIOUSBDeviceClassName), nullptr);
  bus().editFaults([&](sim::BusFaults& f) { f.noDictionary = true; });
  EXPECT_EQ(host::serviceMatching(host::kIOUSBDeviceClassName), nullptr);
  bus().editFaults([&](sim::BusFaults& f) { f.notificationPortNull = true; });
  EXPECT_EQ(host::notificationPortCreate(1), nullptr);
}

TEST_F(BusTest, RegistrationKeepsCriteriaOfTheCallAndItsClass) {
  host::MasterPort master = 0;
  host::masterPort(&master);
  auto* port = host::notificationPortCreate(master);
  const auto tavro = bus().plugProgrammed(kVendor, 0x8001);
  const auto brodny = bus().plugProgrammed(kVendor, 0x8030);
  const auto stranger = bus().plugProgrammed(0x1234, 0x8001);

  auto dictionary = matching(kVendor, 0x8001);
  // The 7 is a deliberately non-zero start value, so that the check for 0 below proves the failing
  // call overwrites it.
  io_iterator_t byProduct = 0, byVendor = 0, anything = 0, otherClass = 0, failed = 7;
  host::addMatchingNotification(port, host::kIOFirstMatchNotification, dictionary, nullptr, nullptr,
                                &byProduct);
  dictionary.setNumber(host::kUSBProductID, 0x8030);  // later change: not seen by byProduct
  host::addMatchingNotification(port, host::kIOFirstMatchNotification,
                                matching(kVendor, std::nullopt), nullptr, nullptr, &byVendor);
  // With neither vendor nor product given, the class alone decides, so the board of vendor 0x1234
  // matches as well.
  host::addMatchingNotification(port, host::kIOFirstMatchNotification,
                                matching(std::nullopt, std::nullopt), nullptr, nullptr, &anything);
  host::addMatchingNotification(port, host::kIOFirstMatchNotification,
                                host::MatchingDictionary("IOUSBInterface"), nullptr, nullptr,
                                &otherClass);
  bus().editFaults([&](sim::BusFaults& f) {
    f.failRegistration = [](const char* type, const host::MatchingDictionary&) {
      // Both sides would otherwise be compared as C string pointers; the string_view makes this a
      // comparison of the characters.
      return std::string_view(type) == host::kIOTerminatedNotification;
    };
  });
  EXPECT_NE(host::addMatchingNotification(port, host::kIOTerminatedNotification, dictionary,
                                          nullptr, nullptr, &failed),
            host::kIOReturnSuccess);
  EXPECT_EQ(failed, 0u);
  // Asking a zero iterator for its next object yields 0, so callers may drain after a failed
  // registration.
  EXPECT_EQ(host::iteratorNext(failed), 0u);

  // Boards are compared by registry entry ID, which is what drain returns, and are expected in the
  // order they were plugged.
  const auto id = [this](sim::BoardId b) { return bus().entryID(b); };
  EXPECT_EQ(drain(byProduct), std::vector<std::uint64_t>{id(tavro)});
  EXPECT_EQ(drain(byVendor), (std::vector<std::uint64_t>{id(tavro), id(brodny)}));
  EXPECT_EQ(drain(anything), (std::vector<std::uint64_t>{id(tavro), id(brodny), id(stranger)}));
  EXPECT_TRUE(drain(otherClass).empty());
  for (io_iterator_t it : {byProduct, byVendor, anything, otherClass}) host::objectRelease(it);
  host::notificationPortDestroy(port);
  host::releaseMasterPort(master);
}

TEST_F(BusTest, DepartedServiceKeepsItsEntryIDAndComebackGetsANewOne) {
  host::MasterPort master = 0;
  host::masterPort(&master);
  auto* port = host::notificationPortCreate(master);
  const auto board = bus().plugProgrammed(kVendor, 0x8001);
  const std::uint64_t first = bus().entryID(board);
  io_iterator_t gone = 0;
  host::addMatchingNotification(port, host::kIOTerminatedNotification, matching(kVendor, 0x8001),
                                nullptr, nullptr, &gone);
  bus().unplug(board);
  const auto again = bus().plugProgrammed(kVendor, 0x8001);
  bus().unplug(again);
  // The iterator is read once, after both departures, so it must have queued the two services in
  // order. The entry ID of the second board is still available after its unplug.
  EXPECT_EQ(drain(gone), (std::vector<std::uint64_t>{first, bus().entryID(again)}));
  EXPECT_NE(bus().entryID(again), first);
  host::objectRelease(gone);
  host::notificationPortDestroy(port);
  host::releaseMasterPort(master);
}

TEST_F(BusTest, AddressesAreGivenInTurnPerBus) {
  const auto a = bus().plugProgrammed(kVendor, 0x8001);
  const auto b = bus().plugProgrammed(kVendor, 0x8001);
  const auto c = bus().plugProgrammed(kVendor, 0x8001, 2);
  const auto d = bus().plugProgrammed(kVendor, 0x8001, 3, 42);
  EXPECT_EQ(bus().address(a), 1);
  EXPECT_EQ(bus().address(b), 2);
  EXPECT_EQ(bus().address(c), 1);
  EXPECT_EQ(bus().busNumber(c), 2);
  EXPECT_EQ(bus().address(d), 42);
  bus().unplug(a);
  // Address 1 is free again, but the next board on bus 1 gets 3: addresses keep counting up,
  // unlike root ports, where the lowest free one is reused.
  EXPECT_EQ(bus().address(bus().plugProgrammed(kVendor, 0x8001)), 3);
}

TEST_F(BusTest, ClockFiresScheduledEventsInOrderWithoutRunningHandlers) {
  std::vector<int> fired;
  // Scheduled out of time order on purpose, so the result must come from the due times and not
  // from the order of the calls.
  bus().schedule(sim::Millis(2000), [&] { fired.push_back(2); });
  bus().schedule(sim::Millis(500), [&] {
    fired.push_back(1);
    // Due at 500 ms, the instant being handled, so it fires within the same sleep and ahead of the
    // event at 2000 ms.
    bus().schedule(sim::Millis(0), [&] { fired.push_back(11); });  // same instant, after
  });
  bus().schedule(sim::Millis(5000), [&] { fired.push_back(5); });
  // The end of the interval is included: the event due at exactly 2000 ms has fired when the sleep
  // returns.
  host::sleepSeconds(2);
  EXPECT_EQ(bus().now(), sim::Millis(2000));
  EXPECT_EQ(fired, (std::vector<int>{1, 11, 2}));
  // Moves the clock from 2000 to 5000 ms, exactly where the last event is due.
  bus().advance(sim::Millis(3000));
  EXPECT_EQ(fired.back(), 5);
}

TEST_F(BusTest, RunUntilAdvancesThroughEventsUpToItsLimit) {
  const auto board = bus().plugRaw(kVendor, 0x0001);
  bus().schedule(sim::Millis(300), [&] { bus().unplug(board); });
  EXPECT_TRUE(bus().runUntil([&] { return !bus().attached(board); }));
  EXPECT_EQ(bus().now(), sim::Millis(300));
  // The limit counts from the current time, not from zero: 300 + 1000 gives the 1300 ms expected
  // below. A condition that never holds uses up the whole limit and returns false.
  EXPECT_FALSE(bus().runUntil([] { return false; }, sim::Millis(1000)));
  EXPECT_EQ(bus().now(), sim::Millis(1300));
}

// Handlers that plug and unplug: what they cause is delivered after they return.
struct Recorder {
  // Both handlers append to this one list, so a removal delivered inside the added handler would
  // show up between its two entries.
  std::vector<std::string> events;
  // The iterators are filled in by the registrations and kept for the first drain and the release;
  // the handlers use the one passed to them.
  io_iterator_t added = 0;
  io_iterator_t removed = 0;
};

void onAdded(void* refCon, io_iterator_t iterator) {
  auto* r = static_cast<Recorder*>(refCon);
  r->events.push_back("added begins");
  // The iterator is emptied in full before the loop body runs, so the unplug does not happen in
  // the middle of reading it.
  for (auto id : drain(iterator)) {
    (void)id;
    // The size is 1 only while the first "added begins" stands alone, so later calls of this
    // handler do not unplug again. The literal 1 is the board id that the test asserts when it
    // plugs.
    if (r->events.size() == 1) sim::bus().unplug(1);  // the first board leaves at once
  }
  r->events.push_back("added ends");
}

void onRemoved(void* refCon, io_iterator_t iterator) {
  auto* r = static_cast<Recorder*>(refCon);
  r->events.push_back("removed " + std::to_string(drain(iterator).size()));
}

TEST_F(BusTest, UnplugInsideAHandlerIsDeliveredAfterItReturns) {
  host::MasterPort master = 0;
  host::masterPort(&master);
  auto* port = host::notificationPortCreate(master);
  host::runLoopAddSource(host::notificationPortGetRunLoopSource(port));
  Recorder r;
  host::addMatchingNotification(port, host::kIOFirstMatchNotification,
                                matching(kVendor, std::nullopt), onAdded, &r, &r.added);
  host::addMatchingNotification(port, host::kIOTerminatedNotification,
                                matching(kVendor, std::nullopt), onRemoved, &r, &r.removed);
  // As in IOKit, a notification is armed by emptying its iterator, so both are drained before the
  // board is plugged.
  drain(r.added);
  drain(r.removed);
  // The handler unplugs board 1 by number, so the test stops here if the first board gets another
  // id.
  ASSERT_EQ(bus().plugProgrammed(kVendor, 0x8001), 1u);
  bus().runUntilIdle();
  EXPECT_EQ(r.events, (std::vector<std::string>{"added begins", "added ends", "removed 1"}));
  host::objectRelease(r.added);
  host::objectRelease(r.removed);
  host::notificationPortDestroy(port);
  host::releaseMasterPort(master);
}

TEST_F(BusTest, RunLoopRunReturnsWithoutSourceAndOnStop) {
  host::runLoopRun();  // no source on this thread: returns at once
  host::MasterPort master = 0;
  host::masterPort(&master);
  auto* port = host::notificationPortCreate(master);
  host::runLoopAddSource(host::notificationPortGetRunLoopSource(port));
  int idleCalls = 0;
  // Stopping from the idle hook is what ends the second runLoopRun. Had the hook run before the
  // pending event, the loop would have stopped at 0 ms instead of 700.
  bus().setIdleHook([&] {
    ++idleCalls;
    bus().stopRunLoop();
  });
  bus().schedule(sim::Millis(700), [] {});
  host::runLoopRun();
  EXPECT_EQ(bus().now(), sim::Millis(700)) << "the clock moved to the scheduled event";
  EXPECT_EQ(idleCalls, 1);
  host::notificationPortDestroy(port);
  host::releaseMasterPort(master);
}

TEST_F(BusTest, ResetForgetsBoardsButKeepsCountingLiveHandles) {
  host::MasterPort master = 0;
  host::masterPort(&master);
  const std::size_t live = bus().liveHandles();
  bus().plugProgrammed(kVendor, 0x8001);
  bus().advance(sim::Millis(50));
  bus().reset();
  EXPECT_EQ(bus().now(), sim::Millis(0));
  // After a reset the id is unknown and throws, whereas a board that was merely unplugged still
  // answers with false.
  EXPECT_THROW(bus().attached(1), std::out_of_range);
  // The master port is still held across the reset, so a handle that was never released cannot be
  // hidden by resetting the bus.
  EXPECT_EQ(bus().liveHandles(), live);
  host::releaseMasterPort(master);
}

}  // namespace
