// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The emulated usbfs node as plain libusb sees it: claims belong to one open
// file each, as in the kernel.
#include <gtest/gtest.h>
#include <libusb.h>

#include <array>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/emu/usb_emulator.h"
#include "host/emu/usbfs_node.h"
#include "memory_board.h"

namespace {

class EmulatedNode : public ::testing::Test {
 protected:
  void SetUp() override {
    board_ = emulator_.plug(std::make_unique<testboards::MemoryBoard>(0x1234, 0x0001));
    ASSERT_EQ(libusb_init(&context_), LIBUSB_SUCCESS);
  }
  void TearDown() override { libusb_exit(context_); }

  libusb_device_handle* open() {
    libusb_device_handle* handle = libusb_open_device_with_vid_pid(context_, 0x1234, 0x0001);
    EXPECT_NE(handle, nullptr);
    return handle;
  }

  emu::UsbEmulator emulator_;
  emu::BoardId board_{};
  libusb_context* context_ = nullptr;
};

TEST_F(EmulatedNode, ClaimIsExclusiveAndEndsWithTheFileThatHeldIt) {
  libusb_device_handle* first = open();
  libusb_device_handle* second = open();
  ASSERT_EQ(libusb_claim_interface(first, 0), LIBUSB_SUCCESS);
  EXPECT_EQ(libusb_claim_interface(second, 0), LIBUSB_ERROR_BUSY);
  EXPECT_EQ(libusb_set_configuration(first, 1), LIBUSB_ERROR_BUSY);  // claimed
  EXPECT_EQ(libusb_release_interface(second, 0), LIBUSB_ERROR_NOT_FOUND);

  libusb_close(first);  // no release: closing the node lets the claim go

  EXPECT_EQ(libusb_claim_interface(second, 0), LIBUSB_SUCCESS);
  EXPECT_EQ(libusb_release_interface(second, 0), LIBUSB_SUCCESS);
  EXPECT_EQ(libusb_set_configuration(second, 1), LIBUSB_SUCCESS);
  libusb_close(second);
}

// Addresses 2 to 127 are handed out in turn and reused once free; a full bus
// refuses another board, and every board plugged stays visible.
TEST(EmulatedBus, HoldsAtMost126BoardsAndReusesFreedAddresses) {
  emu::UsbEmulator emulator;
  std::vector<emu::BoardId> boards;
  for (std::size_t i = 0; i < emu::kMaxBoardsPerBus; ++i) {
    boards.push_back(emulator.plug(std::make_unique<testboards::MemoryBoard>(0x1234, 0x0001)));
    ASSERT_EQ(emulator.address(boards.back()), i + 2);
  }
  try {
    emulator.plug(std::make_unique<testboards::MemoryBoard>(0x1234, 0x0001));
    ADD_FAILURE() << "a 127th board was plugged on bus 1";
  } catch (const emu::BusFull& full) {
    EXPECT_STREQ(full.what(),
                 "bus 1 is full: a USB bus has 126 addresses for devices besides its root hub");
  }
  // Another bus has addresses of its own.
  const emu::BoardId elsewhere =
      emulator.plug(std::make_unique<testboards::MemoryBoard>(0x1234, 0x0002), 2);
  EXPECT_EQ(emulator.address(elsewhere), 2);

  libusb_context* context = nullptr;
  ASSERT_EQ(libusb_init(&context), LIBUSB_SUCCESS);
  libusb_device** list = nullptr;
  EXPECT_EQ(libusb_get_device_list(context, &list), 127);
  libusb_free_device_list(list, 1);
  libusb_exit(context);

  // Freed addresses come round again, in turn after the last one given.
  emulator.unplug(boards[8]);  // address 10
  emulator.unplug(boards[5]);  // address 7
  const emu::BoardId seventh =
      emulator.plug(std::make_unique<testboards::MemoryBoard>(0x1234, 0x0001));
  const emu::BoardId tenth =
      emulator.plug(std::make_unique<testboards::MemoryBoard>(0x1234, 0x0001));
  EXPECT_EQ(emulator.address(seventh), 7);
  EXPECT_EQ(emulator.address(tenth), 10);
  EXPECT_THROW(emulator.plug(std::make_unique<testboards::MemoryBoard>(0x1234, 0x0001)),
               emu::BusFull);
}

TEST_F(EmulatedNode, ARequestAnsweredBeforeTheBoardLeftStillEnds) {
  libusb_device_handle* handle = open();
  ASSERT_NE(handle, nullptr);
  // The board answers the request at once; it leaves before libusb reaps the
  // answer. usbfs still hands over what completed, so the transfer ends
  // (without that, libusb would wait for it for ever).
  std::array<unsigned char, LIBUSB_CONTROL_SETUP_SIZE + 4> buffer{};
  libusb_fill_control_setup(buffer.data(), 0xC0, 0xA0, 0, 0, 4);
  int done = 0;
  libusb_transfer* transfer = libusb_alloc_transfer(0);
  libusb_fill_control_transfer(
      transfer, handle, buffer.data(),
      [](libusb_transfer* t) { *static_cast<int*>(t->user_data) = 1; }, &done, 60000);
  ASSERT_EQ(libusb_submit_transfer(transfer), LIBUSB_SUCCESS);
  emulator_.unplug(board_);
  timeval wait{0, 100000};
  for (int turns = 0; done == 0 && turns < 100; ++turns)
    libusb_handle_events_timeout_completed(context_, &wait, &done);
  ASSERT_EQ(done, 1) << "the transfer never ended";
  EXPECT_EQ(transfer->status, LIBUSB_TRANSFER_COMPLETED);
  libusb_free_transfer(transfer);
  // Then the board is gone.
  std::array<unsigned char, 4> data{};
  EXPECT_EQ(libusb_control_transfer(handle, 0xC0, 0xA0, 0, 0, data.data(), 4, 1000),
            LIBUSB_ERROR_NO_DEVICE);
  libusb_close(handle);
}

// A long-running emulator (ormsim) keeps no request log; the boards answer
// the same either way.
TEST(EmulatedBus, RequestLogIsKeptOnlyWhenAskedFor) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "log kept" : "no log");
    emu::UsbEmulator emulator(emu::EmulatorOptions{.keepRequestLog = keep});
    const emu::BoardId board =
        emulator.plug(std::make_unique<testboards::MemoryBoard>(0x1234, 0x0001));
    libusb_context* context = nullptr;
    ASSERT_EQ(libusb_init(&context), LIBUSB_SUCCESS);
    libusb_device_handle* handle = libusb_open_device_with_vid_pid(context, 0x1234, 0x0001);
    ASSERT_NE(handle, nullptr);
    std::array<unsigned char, 2> written{0x5A, 0xA5};
    std::array<unsigned char, 2> read{};
    EXPECT_EQ(libusb_control_transfer(handle, 0x40, 0xA0, 0x10, 0, written.data(), 2, 1000), 2);
    EXPECT_EQ(libusb_control_transfer(handle, 0xC0, 0xA0, 0x10, 0, read.data(), 2, 1000), 2);
    EXPECT_EQ(read, written);
    EXPECT_EQ(emulator.requests(board).size(), keep ? 2u : 0u);
    libusb_close(handle);
    libusb_exit(context);
  }
}

// ---- what a long session keeps ----

// Whether at most `count` usbfs nodes are left; umockdev lets go of a
// departed node on its own thread, a moment after the departure.
bool nodesLeftAtMost(std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (emu::UsbfsNode::live() > count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(EmulatedBus, FreesTheNodesOfDepartedBoards) {
  emu::UsbEmulator emulator(emu::EmulatorOptions{.keepRequestLog = false});
  const std::size_t before = emu::UsbfsNode::live();
  libusb_context* context = nullptr;
  ASSERT_EQ(libusb_init(&context), LIBUSB_SUCCESS);
  // Boards that come and go, some of them opened and used while there, and
  // one that renumerates (a new node for each arrival).
  for (int round = 0; round < 20; ++round) {
    const emu::BoardId board =
        emulator.plug(std::make_unique<testboards::MemoryBoard>(0x1234, 0x0001));
    if (round % 2 == 0) {
      libusb_device_handle* handle = libusb_open_device_with_vid_pid(context, 0x1234, 0x0001);
      ASSERT_NE(handle, nullptr);
      std::array<unsigned char, 2> data{};
      EXPECT_EQ(libusb_control_transfer(handle, 0xC0, 0xA0, 0, 0, data.data(), 2, 1000), 2);
      libusb_close(handle);
    }
    emulator.unplug(board);
  }
  const emu::BoardId renumerating =
      emulator.plug(std::make_unique<testboards::MemoryBoard>(0x1234, 0x0002));
  libusb_device_handle* handle = libusb_open_device_with_vid_pid(context, 0x1234, 0x0002);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(libusb_control_transfer(handle, 0x40, 0xB0, 0, 0, nullptr, 0, 1000), 0);
  ASSERT_TRUE(emulator.waitUntil([&] { return emulator.arrivals(renumerating) == 2; }));
  // The node the client still holds open stays until it is closed.
  EXPECT_TRUE(nodesLeftAtMost(before + 2)) << emu::UsbfsNode::live() - before << " nodes left";
  libusb_close(handle);
  EXPECT_TRUE(nodesLeftAtMost(before + 1)) << emu::UsbfsNode::live() - before << " nodes left";
  libusb_exit(context);
}

// A model that cannot make the board it comes back as.
class BrokenRenumeration : public testboards::MemoryBoard {
 public:
  using MemoryBoard::MemoryBoard;
  std::unique_ptr<boards::BoardModel> renumerate() override {
    throw std::runtime_error("the firmware image is corrupt");
  }
};

TEST(EmulatedBus, ABoardThatCannotComeBackStaysOffTheBusAndSaysWhy) {
  emu::UsbEmulator emulator;
  const emu::BoardId board = emulator.plug(std::make_unique<BrokenRenumeration>(0x1234, 0x0003));
  const emu::BoardId other =
      emulator.plug(std::make_unique<testboards::MemoryBoard>(0x1234, 0x0004));
  EXPECT_EQ(emulator.arrivalFailure(board), std::nullopt);
  libusb_context* context = nullptr;
  ASSERT_EQ(libusb_init(&context), LIBUSB_SUCCESS);
  libusb_device_handle* handle = libusb_open_device_with_vid_pid(context, 0x1234, 0x0003);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(libusb_control_transfer(handle, 0x40, 0xB0, 0, 0, nullptr, 0, 1000), 0);
  libusb_close(handle);
  // The exception on the bus thread neither ends the process nor the bus.
  ASSERT_TRUE(emulator.waitUntil([&] { return emulator.arrivalFailure(board).has_value(); }));
  EXPECT_EQ(emulator.arrivalFailure(board), "the firmware image is corrupt");
  EXPECT_FALSE(emulator.attached(board));
  EXPECT_TRUE(emulator.attached(other));
  libusb_device_handle* still = libusb_open_device_with_vid_pid(context, 0x1234, 0x0004);
  ASSERT_NE(still, nullptr);
  std::array<unsigned char, 2> data{};
  EXPECT_EQ(libusb_control_transfer(still, 0xC0, 0xA0, 0, 0, data.data(), 2, 1000), 2);
  libusb_close(still);
  libusb_exit(context);
}

}  // namespace

// A board behind hubs appears where sysfs puts it, and answers its serial
// number's string descriptor (from the USB core: not in its request log).
TEST(EmulatedBus, PlacesBoardsBehindHubsAndServesTheirSerialNumber) {
  emu::UsbEmulator emulator;
  const emu::BoardId board =
      emulator.plug(std::make_unique<testboards::MemoryBoard>(0x1234, 0x0001),
                    emu::Placement{1, {2, 3}, "ABC-9"});
  const emu::BoardId other =
      emulator.plug(std::make_unique<testboards::MemoryBoard>(0x1234, 0x0002));
  EXPECT_EQ(emulator.location(board), "1-2.3");
  EXPECT_EQ(emulator.location(other), "1-1");
  EXPECT_THROW(emulator.plug(std::make_unique<testboards::MemoryBoard>(0x1234, 0x0003),
                             emu::Placement{1, {2, 3}}),
               std::invalid_argument);

  libusb_context* context = nullptr;
  ASSERT_EQ(libusb_init(&context), LIBUSB_SUCCESS);
  struct Case {
    std::uint16_t product;
    std::vector<std::uint8_t> ports;
    std::string serial;
  };
  for (const Case& c : {Case{0x0001, {2, 3}, "ABC-9"}, Case{0x0002, {1}, ""}}) {
    SCOPED_TRACE(c.product);
    libusb_device_handle* handle = libusb_open_device_with_vid_pid(context, 0x1234, c.product);
    ASSERT_NE(handle, nullptr);
    libusb_device* device = libusb_get_device(handle);
    std::array<std::uint8_t, 7> ports{};
    const int depth = libusb_get_port_numbers(device, ports.data(), ports.size());
    ASSERT_GT(depth, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(ports.begin(), ports.begin() + depth), c.ports);
    EXPECT_EQ(libusb_get_bus_number(device), 1);
    libusb_device_descriptor descriptor{};
    ASSERT_EQ(libusb_get_device_descriptor(device, &descriptor), LIBUSB_SUCCESS);
    EXPECT_EQ(descriptor.iSerialNumber != 0, !c.serial.empty());
    if (!c.serial.empty()) {
      std::array<unsigned char, 64> text{};
      const int length = libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber,
                                                            text.data(), text.size());
      ASSERT_GT(length, 0);
      EXPECT_EQ(std::string(text.begin(), text.begin() + length), c.serial);
    }
    libusb_close(handle);
  }
  libusb_exit(context);
  EXPECT_TRUE(emulator.requests(board).empty());
}

// A hub stays where it appeared: a board plugged without a place goes to a
// free port of the root hub, not to the hub's.
TEST(EmulatedBus, AHubsPortIsNotAFreePortOfTheRootHub) {
  emu::UsbEmulator emulator;
  const emu::BoardId behind = emulator.plug(
      std::make_unique<testboards::MemoryBoard>(0x1234, 0x0001), emu::Placement{1, {1, 3}});
  emulator.unplug(behind);
  const emu::BoardId next =
      emulator.plug(std::make_unique<testboards::MemoryBoard>(0x1234, 0x0001));
  EXPECT_EQ(emulator.location(next), "1-2");
  EXPECT_THROW(emulator.plug(std::make_unique<testboards::MemoryBoard>(0x1234, 0x0002),
                             emu::Placement{1, {1}}),
               std::invalid_argument);
  EXPECT_EQ(
      emulator.location(emulator.plug(std::make_unique<testboards::MemoryBoard>(0x1234, 0x0002),
                                      emu::Placement{1, {1, 3}})),
      "1-1.3");
}
