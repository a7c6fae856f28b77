// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Where boards are plugged on the simulated bus: a port of their own, kept
// across renumeration, refused where another board is.
#include <stdexcept>

#include "host/boards/fx2_raw_board.h"
#include "tests/host/sim/sim_test_support.h"

namespace {

using namespace simtest;
using host::DeviceLocation;

// Every board these tests place through the helper is the same programmed model, so the location
// is what differs from one call to the next.
class BoardPlaceTest : public SimBusTest {
 protected:
  // A location the bus refuses comes out as the exception thrown by the bus, which this helper
  // lets through to the caller.
  sim::BoardId plugAt(const DeviceLocation& location, const std::string& serial = {}) {
    return bus().plugAt(std::make_unique<boards::ProgrammedBoard>(kVendor, 0x8001), location,
                        serial);
  }
};

TEST_F(BoardPlaceTest, BoardsWithoutAPlaceTakeTheLowestFreeRootPort) {
  const auto first = bus().plugProgrammed(kVendor, 0x8001);
  const auto second = bus().plugProgrammed(kVendor, 0x8001);
  const auto elsewhere = bus().plugProgrammed(kVendor, 0x8001, 2);
  EXPECT_EQ(bus().location(first), (DeviceLocation{1, {1}}));
  EXPECT_EQ(bus().location(second), (DeviceLocation{1, {2}}));
  EXPECT_EQ(bus().location(elsewhere), (DeviceLocation{2, {1}}));
  // Port 2 is still occupied here, so getting port 1 back shows that a freed port is reused, where
  // a plain counter would hand out port 3.
  bus().unplug(first);
  EXPECT_EQ(bus().location(bus().plugProgrammed(kVendor, 0x8001)), (DeviceLocation{1, {1}}));
}

TEST_F(BoardPlaceTest, APlaceIsRefusedWhereABoardIsOrOnItsWay) {
  const auto board = plugAt({1, {2, 3}});
  struct Case {
    const char* what;
    DeviceLocation location;
    bool refused;
  };
  // Two places clash when one port path is the start of the other: {2} begins {2, 3}, and {2, 3}
  // begins {2, 3, 1}. The path {2, 4} parts from {2, 3} at the last port, so both fit on one hub.
  // The eight-port path starts at the free root port 1, so it is its length that gets it refused.
  for (const Case& c :
       {Case{"the same place", {1, {2, 3}}, true}, Case{"the hub on its way", {1, {2}}, true},
        Case{"behind the board", {1, {2, 3, 1}}, true}, Case{"no port", {1, {}}, true},
        Case{"eight ports", {1, {1, 1, 1, 1, 1, 1, 1, 1}}, true},
        Case{"the next port of the hub", {1, {2, 4}}, false},
        Case{"another bus", {2, {2, 3}}, false}}) {
    SCOPED_TRACE(c.what);
    if (c.refused) {
      EXPECT_THROW(plugAt(c.location), std::invalid_argument);
    } else {
      // Accepted boards stay plugged for the rest of the loop, so a row added later must not
      // overlap an accepted one.
      EXPECT_EQ(bus().location(plugAt(c.location)), c.location);
    }
  }
  bus().unplug(board);
  // The neighbour at {2, 4} is still plugged, yet {2, 3} is free again as soon as its own board
  // has left.
  EXPECT_EQ(bus().location(plugAt({1, {2, 3}})), (DeviceLocation{1, {2, 3}}));
}

TEST_F(BoardPlaceTest, ARenumeratedBoardComesBackAtItsPortWithItsSerialNumber) {
  const DeviceLocation place{1, {4, 2}};
  const auto board =
      bus().plugAt(std::make_unique<boards::Fx2RawBoard>(kVendor, 0x0001), place, "RAW-7");
  host::MasterPort master = 0;
  ASSERT_EQ(host::masterPort(&master), host::kIOReturnSuccess);
  auto* port = host::notificationPortCreate(master);
  io_iterator_t raw = 0;
  host::addMatchingNotification(port, host::kIOFirstMatchNotification, matching(kVendor, 0x0001),
                                nullptr, nullptr, &raw);
  const io_service_t service = host::iteratorNext(raw);
  host::DeviceInterface* device = deviceFor(service);
  ASSERT_NE(device, nullptr);
  // Writing 1 and then 0 to 0xE600 starts the firmware, after which the raw board renumerates.
  std::vector<std::uint8_t> hold{1}, run{0};
  ASSERT_EQ(request(device, 0x40, 0xA0, 0xE600, 0, hold), host::kIOReturnSuccess);
  ASSERT_EQ(request(device, 0x40, 0xA0, 0xE600, 0, run), host::kIOReturnSuccess);
  // The BoardId from plugAt stays valid across the renumeration: the same id now answers with
  // product 0x8001 in place of 0x0001.
  ASSERT_TRUE(bus().runUntil([&] { return bus().attached(board); }));
  EXPECT_EQ(bus().productID(board), 0x8001);
  EXPECT_EQ(bus().location(board), place);

  io_iterator_t programmed = 0;
  // The board is already back when this is registered, so it is found in the iterator's initial
  // contents and no callback is needed.
  host::addMatchingNotification(port, host::kIOFirstMatchNotification, matching(kVendor, 0x8001),
                                nullptr, nullptr, &programmed);
  const io_service_t back = host::iteratorNext(programmed);
  host::DeviceInterface* again = deviceFor(back);
  ASSERT_NE(again, nullptr);
  DeviceLocation location;
  std::string serial;
  EXPECT_EQ(host::getDeviceLocation(again, &location), host::kIOReturnSuccess);
  EXPECT_EQ(location, place);
  // The serial number was given once, with the raw board, and must be readable from the programmed
  // one.
  EXPECT_EQ(host::getDeviceSerialNumber(again, &serial), host::kIOReturnSuccess);
  EXPECT_EQ(serial, "RAW-7");

  for (host::DeviceInterface* d : {device, again}) host::deviceRelease(d);
  for (io_object_t object : {service, back, raw, programmed}) host::objectRelease(object);
  host::notificationPortDestroy(port);
  host::releaseMasterPort(master);
}

}  // namespace
