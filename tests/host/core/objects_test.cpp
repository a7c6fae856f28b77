// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The object table: service objects and their reference counts, what keeps
// an attachment referred to, and the count of handles still out.
#include "host/core/objects.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace host;
using core::ObjectTable;
using core::Registration;

// Does nothing, since these tests look at the table's bookkeeping and never have a delivery run.
void handler(void*, io_iterator_t) {}

// Each test starts with a master port and one notification port already open, so the count of live
// handles begins at 2 and not at 0.
class ObjectTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = table_.openMasterPort();
    port_ = table_.createPort(master_);
    ASSERT_NE(port_, nullptr);
  }

  // Adds a first-match registration on `port_` whose iterator starts out holding `present`, in
  // that order. The caller owns the returned iterator and gives it back with `release`.
  io_iterator_t firstMatch(const std::vector<core::ServiceKey>& present) {
    return table_.addRegistration(
        Registration{
            false, MatchingDictionary(kIOUSBDeviceClassName), handler, nullptr, port_, {}, false},
        present);
  }

  ObjectTable table_;
  MasterPort master_ = 0;
  NotificationPort* port_ = nullptr;
};

TEST_F(ObjectTableTest, AnAttachmentIsOneObjectUntilItsLastReferenceIsGivenBack) {
  const io_service_t object = table_.retainService(501);
  // A second retain gives the same ID but adds a reference, so 501 now stands at two and needs two
  // releases.
  EXPECT_EQ(table_.retainService(501), object);
  EXPECT_NE(table_.retainService(502), object);
  EXPECT_EQ(table_.serviceOf(object), 501u);
  // A release names the attachment it gave up a reference to even when others remain: here the
  // count goes from 2 to 1 and {501} still comes back.
  EXPECT_EQ(table_.release(object).services, (std::vector<core::ServiceKey>{501}));
  EXPECT_EQ(table_.serviceOf(object), 501u) << "one reference left";
  EXPECT_TRUE(table_.release(object).known);
  EXPECT_FALSE(table_.serviceOf(object));
  // A release too many is reported through `known` and changes nothing for the caller.
  EXPECT_FALSE(table_.release(object).known);
  const io_service_t again = table_.retainService(501);
  EXPECT_NE(again, object) << "an ID is never given twice";
  EXPECT_NE(again, 0u);
}

TEST_F(ObjectTableTest, IteratorsHandOutReferencesAndGiveBackWhatTheyStillHeld) {
  const io_iterator_t iterator = firstMatch({501, 502, 503});
  // Taking 501 out moves its reference from the iterator to the caller, which leaves 502 and 503
  // inside.
  const io_service_t first = table_.iteratorNext(iterator);
  EXPECT_EQ(table_.serviceOf(first), 501u);
  EXPECT_EQ(table_.iteratorNext(first), 0u) << "a service is not an iterator";
  // Only the keys not yet handed out come back. 501 is missing because `first` still holds it and
  // is released on its own below.
  const ObjectTable::Released released = table_.release(iterator);
  EXPECT_TRUE(released.known);
  EXPECT_EQ(released.services, (std::vector<core::ServiceKey>{502, 503}));
  // A released iterator yields 0, just like an exhausted one or an ID of another kind, so 0 alone
  // does not tell these apart.
  EXPECT_EQ(table_.iteratorNext(iterator), 0u);
  EXPECT_TRUE(table_.release(first).known);
}

// The holders of 501 are chained: each new one is taken before the previous one is dropped, so
// every later check has a single kind of holder left to keep the attachment referred to.
// Reordering the steps would let one holder hide that another is not counted.
TEST_F(ObjectTableTest, AnAttachmentIsReferredToWhileAnythingNamesIt) {
  EXPECT_FALSE(table_.refersTo(501));
  const io_iterator_t iterator = firstMatch({501});
  EXPECT_TRUE(table_.refersTo(501)) << "a registration has yet to hand it out";
  const io_service_t service = table_.iteratorNext(iterator);
  table_.release(iterator);
  EXPECT_TRUE(table_.refersTo(501)) << "a caller's reference";
  PlugInInterface* plugIn = table_.addPlugIn(501);
  table_.release(service);
  EXPECT_TRUE(table_.refersTo(501)) << "a plug-in";
  DeviceInterface* device = table_.addDevice(std::make_unique<DeviceInterface>(501));
  EXPECT_EQ(table_.destroyPlugIn(plugIn), 501u);
  // The plug-in is gone after the first call, so the second returns no key instead of 501 again.
  EXPECT_FALSE(table_.destroyPlugIn(plugIn));
  EXPECT_TRUE(table_.refersTo(501)) << "a device interface";
  // A device interface enters the table with one reference. Raising it to 2 by hand makes the next
  // release leave 1 and the one after it free the interface.
  ++device->references;
  EXPECT_EQ(table_.releaseDevice(device).remaining, 1u);
  EXPECT_TRUE(table_.ownsDevice(device));
  // The last release passes ownership out in `freed`, so the interface leaves the table but stays
  // alive until `last` goes out of scope.
  const ObjectTable::DeviceReleased last = table_.releaseDevice(device);
  ASSERT_NE(last.freed, nullptr) << "handed to the backend to close";
  EXPECT_EQ(last.freed.get(), device);
  EXPECT_FALSE(table_.ownsDevice(device));
  EXPECT_FALSE(table_.refersTo(501));
}

TEST_F(ObjectTableTest, LiveHandlesCountEveryReferenceOut) {
  EXPECT_EQ(table_.liveHandles(), 2u);  // the master port and its notification port
  const io_service_t service = table_.retainService(501);
  // The returned ID is dropped because it equals `service`; the reference still counts, which is
  // why `service` is released twice below.
  table_.retainService(501);
  const io_iterator_t iterator = firstMatch({});
  PlugInInterface* plugIn = table_.addPlugIn(501);
  DeviceInterface* device = table_.addDevice(std::make_unique<DeviceInterface>(501));
  // Two ports, two references to 501, one iterator, one plug-in and one device interface: 2 + 2 +
  // 1 + 1 + 1 = 7.
  EXPECT_EQ(table_.liveHandles(), 7u);
  table_.release(service);
  table_.release(service);
  table_.release(iterator);
  table_.destroyPlugIn(plugIn);
  table_.releaseDevice(device);
  EXPECT_TRUE(table_.destroyPort(port_));
  // The failed second destroy must not lower the count again, or the final check for 0 would not
  // hold.
  EXPECT_FALSE(table_.destroyPort(port_));
  table_.closeMasterPort(master_);
  EXPECT_EQ(table_.liveHandles(), 0u);
}

TEST_F(ObjectTableTest, PortsNeedAnOpenMasterPortAndServeTheThreadThatAddedThem) {
  EXPECT_EQ(table_.createPort(0), nullptr);
  EXPECT_EQ(table_.createPort(master_ + 1), nullptr);
  EXPECT_EQ(table_.portOfSource(&port_->source), port_);
  EXPECT_EQ(table_.portOfSource(nullptr), nullptr);
  // A port built outside the table has a valid source address, yet it is not found because the
  // table did not create it.
  NotificationPort stranger;
  EXPECT_EQ(table_.portOfSource(&stranger.source), nullptr);
  EXPECT_FALSE(table_.servesThread(std::this_thread::get_id()));
  // A new port serves no thread until its `runLoop` is set, done here directly on the field.
  port_->runLoop = std::this_thread::get_id();
  EXPECT_TRUE(table_.servesThread(std::this_thread::get_id()));
  table_.destroyPort(port_);
  EXPECT_FALSE(table_.servesThread(std::this_thread::get_id()));
}

TEST(NotificationKindTest, TypesAndMissingArguments) {
  struct Case {
    const char* type;
    bool withIterator;
    IOReturn status;
    bool terminate;
  };
  for (const Case& c : {Case{kIOFirstMatchNotification, true, kIOReturnSuccess, false},
                        Case{kIOTerminatedNotification, true, kIOReturnSuccess, true},
                        Case{"IOServiceMatched", true, kIOReturnUnsupported, false},
                        Case{nullptr, true, kIOReturnBadArgument, false},
                        Case{kIOFirstMatchNotification, false, kIOReturnBadArgument, false}}) {
    SCOPED_TRACE(c.type == nullptr ? "no type" : c.type);
    // Starts nonzero so that the check for 0 below proves the call cleared it.
    io_iterator_t iterator = 77;
    const core::NotificationKind kind =
        core::notificationKind(c.type, c.withIterator ? &iterator : nullptr);
    EXPECT_EQ(kind.status, c.status);
    // `terminate` carries meaning only on success, so the failing rows leave it unchecked.
    if (c.status == kIOReturnSuccess) {
      EXPECT_EQ(kind.terminate, c.terminate);
    }
    // The output iterator is cleared on failure too, for both the unsupported and the missing
    // type.
    if (c.withIterator) {
      EXPECT_EQ(iterator, 0u);
    }
  }
}

}  // namespace
