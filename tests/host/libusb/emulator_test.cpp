// The emulated usbfs node as plain libusb sees it: claims belong to one open
// file each, as in the kernel.
#include <libusb.h>

#include <gtest/gtest.h>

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

}  // namespace
