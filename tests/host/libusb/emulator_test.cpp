// The emulated usbfs node as plain libusb sees it: claims belong to one open
// file each, as in the kernel.
#include <libusb.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/emu/usb_emulator.h"
#include "memory_board.h"

namespace {

class EmulatedNode : public ::testing::Test {
 protected:
  void SetUp() override {
    emulator_.plug(std::make_unique<testboards::MemoryBoard>(0x1234, 0x0001));
    ASSERT_EQ(libusb_init(&context_), LIBUSB_SUCCESS);
  }
  void TearDown() override { libusb_exit(context_); }

  libusb_device_handle* open() {
    libusb_device_handle* handle = libusb_open_device_with_vid_pid(context_, 0x1234, 0x0001);
    EXPECT_NE(handle, nullptr);
    return handle;
  }

  emu::UsbEmulator emulator_;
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

}  // namespace
