// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// A raw board is loaded through the host layer, leaves and comes back
// programmed.
#include <array>

#include "host/boards/fx2_raw_board.h"
#include "tests/host/sim/sim_test_support.h"

namespace {

using namespace simtest;

// Follows raw boards on the simulated bus from firmware start through departure to return under a
// new product ID. The first test does all of it through the host layer, with notifications
// registered before the board leaves, then steps simulated time to the moment of return. The
// second starts the firmware on the board model itself, so it needs one more host transfer before
// the bus detaches the board. Both work on the one shared bus, which the fixture resets before
// each test.
class RenumerationTest : public SimBusTest {};

TEST_F(RenumerationTest, LoadedRawBoardLeavesAndComesBackProgrammed) {
  // Baseline for the leak check at the end, so it must be read before the test opens anything.
  const std::size_t handlesBefore = bus().liveHandles();
  const sim::BoardId board = bus().plugRaw(kVendor, 0x0001);
  const UInt16 rawAddress = bus().address(board);

  host::MasterPort master = 0;
  ASSERT_EQ(host::masterPort(&master), host::kIOReturnSuccess);
  host::NotificationPort* port = host::notificationPortCreate(master);
  ASSERT_NE(port, nullptr);
  const auto raw = matching(kVendor, 0x0001);
  io_iterator_t added = 0;
  io_iterator_t removed = 0;
  ASSERT_EQ(host::addMatchingNotification(port, host::kIOFirstMatchNotification, raw, nullptr,
                                          nullptr, &added),
            host::kIOReturnSuccess);
  ASSERT_EQ(host::addMatchingNotification(port, host::kIOTerminatedNotification, raw, nullptr,
                                          nullptr, &removed),
            host::kIOReturnSuccess);

  // Drain the first-match iterator: exactly the raw board.
  const io_service_t service = host::iteratorNext(added);
  ASSERT_NE(service, 0u);
  EXPECT_EQ(host::iteratorNext(added), 0u);
  // Kept because the ID outlives the service handle: it later identifies the terminated board and
  // shows that the returned one is a new registry entry.
  std::uint64_t rawEntry = 0;
  ASSERT_EQ(host::registryEntryID(service, &rawEntry), host::kIOReturnSuccess);
  host::DeviceInterface* device = deviceFor(service);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(host::objectRelease(service), host::kIOReturnSuccess);
  ASSERT_EQ(host::deviceOpen(device), host::kIOReturnSuccess);

  // Hold the CPU, write an image, release the CPU.
  std::vector<std::uint8_t> hold{1};
  ASSERT_EQ(request(device, 0x40, 0xA0, 0xE600, 0, hold), host::kIOReturnSuccess);
  std::vector<std::uint8_t> image{0x02, 0x00, 0x06, 0x75, 0x81};
  ASSERT_EQ(request(device, 0x40, 0xA0, 0x0100, 0, image), host::kIOReturnSuccess);
  // Writing RAM alone must not detach the board; that takes the 0 written to 0xE600, the FX2 CPU
  // control register whose bit 0 holds the CPU in reset.
  EXPECT_TRUE(bus().attached(board));
  std::vector<std::uint8_t> run{0};
  ASSERT_EQ(request(device, 0x40, 0xA0, 0xE600, 0, run), host::kIOReturnSuccess);

  // The raw board has left: seen on the terminate iterator with no run loop.
  EXPECT_FALSE(bus().attached(board));
  EXPECT_EQ(drain(removed), std::vector<std::uint64_t>{rawEntry});
  UInt16 vendor = 0;
  // The interface outlives its board: calls report no device, yet it must still be released, and
  // the count drops to 0.
  EXPECT_EQ(host::getDeviceVendor(device, &vendor), host::kIOReturnNoDevice);
  EXPECT_EQ(host::deviceClose(device), host::kIOReturnNoDevice);
  EXPECT_EQ(host::deviceRelease(device), 0u);

  // It comes back programmed, at a new address, after the renumeration delay.
  bus().advance(sim::Millis(499));
  EXPECT_FALSE(bus().attached(board));
  bus().advance(sim::Millis(1));
  ASSERT_TRUE(bus().attached(board));
  EXPECT_EQ(bus().productID(board), 0x8001);
  EXPECT_NE(bus().address(board), rawAddress);
  const auto ram = bus().fx2Ram(board);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), ram.begin() + 0x0100));

  io_iterator_t programmed = 0;
  // The board is already back when this is registered, so the new iterator has to yield devices
  // that are present as well as later arrivals.
  ASSERT_EQ(host::addMatchingNotification(port, host::kIOFirstMatchNotification,
                                          matching(kVendor, 0x8001), nullptr, nullptr, &programmed),
            host::kIOReturnSuccess);
  const auto found = drain(programmed);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0], rawEntry);

  for (io_iterator_t it : {added, removed, programmed}) host::objectRelease(it);
  host::notificationPortDestroy(port);
  host::releaseMasterPort(master);
  EXPECT_EQ(bus().liveHandles(), handlesBefore);
}

// Releases the CPU of a raw board through a fresh device interface.
void startFirmware(sim::BoardId board) {
  std::vector<std::uint8_t> hold{1};
  std::vector<std::uint8_t> run{0};
  // Calls the model directly, so no bus transfer takes place and the board stays attached with its
  // renumeration pending. Writing 1 and then 0 gives the release that the model reacts to.
  sim::bus().withModel<boards::Fx2RawBoard>(board, [&](boards::Fx2RawBoard& raw) {
    for (auto* value : {&hold, &run}) {
      const auto reply = raw.control({0x40, 0xA0, 0xE600, 0, 1}, *value);
      ASSERT_FALSE(reply.stall);
    }
    ASSERT_TRUE(raw.renumerationPending());
  });
}

TEST_F(RenumerationTest, DelayIsConfigurableAndUnplugDuringItKeepsTheBoardAway) {
  bus().setRenumerationDelay(sim::Millis(2000));
  const auto kept = bus().plugRaw(kVendor, 0x0030);
  const auto pulled = bus().plugRaw(kVendor, 0x4001);
  for (auto board : {kept, pulled}) {
    startFirmware(board);
    // The model asked; the bus acts on it after the board's next transfer.
    host::MasterPort master = 0;
    host::masterPort(&master);
    auto* port = host::notificationPortCreate(master);
    io_iterator_t it = 0;
    host::addMatchingNotification(port, host::kIOFirstMatchNotification,
                                  matching(kVendor, bus().productID(board)), nullptr, nullptr, &it);
    io_service_t service = host::iteratorNext(it);
    auto* device = deviceFor(service);
    std::vector<std::uint8_t> none;
    // The stall is expected, and the failed transfer still counts as the one after which the bus
    // detaches the board.
    EXPECT_EQ(request(device, 0xC0, 0xA0, 0, 0, none), host::kIOUSBPipeStalled);
    EXPECT_FALSE(bus().attached(board));
    host::deviceRelease(device);
    host::objectRelease(service);
    host::objectRelease(it);
    host::notificationPortDestroy(port);
    host::releaseMasterPort(master);
  }
  bus().unplug(pulled);
  // False means the 5000 ms ran out. That is well past the 2000 ms delay, so the same wait brings
  // the kept board back.
  EXPECT_FALSE(bus().runUntil([&] { return bus().attached(pulled); }, sim::Millis(5000)));
  EXPECT_TRUE(bus().attached(kept));
  EXPECT_EQ(bus().productID(kept), 0x8030);
  // Still the raw ID, since the pulled board never came back programmed; the kept one went from
  // 0x0030 to 0x8030.
  EXPECT_EQ(bus().productID(pulled), 0x4001);
}

}  // namespace
