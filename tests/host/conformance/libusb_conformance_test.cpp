// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The host interface's promises on the libusb backend, with boards served
// by the USB emulator.
#include <chrono>
#include <memory>
#include <thread>

#include "conformance_suite.h"
#include "host/emu/usb_emulator.h"
#include "host/libusb/libusb_host.h"
#include "tests/host/libusb/memory_board.h"

namespace {

struct LibusbOnEmulatedBoards {
  using Board = emu::BoardId;

  Board plug(UInt16 vendor, UInt16 product) {
    return emulator.plug(std::make_unique<testboards::MemoryBoard>(vendor, product));
  }
  Board plugAt(UInt16 vendor, UInt16 product, const host::DeviceLocation& location,
               const std::string& serial) {
    return emulator.plug(std::make_unique<testboards::MemoryBoard>(vendor, product),
                         emu::Placement{location.bus, location.ports, serial});
  }
  void unplug(Board board) { emulator.unplug(board); }
  // libusb learns of a change from the host's announcements, shortly after
  // it is made: polled until it shows, with a guard against a hang.
  bool eventually(const std::function<bool()>& pred) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  std::size_t liveHandles() { return host::libusb_backend::liveHandles(); }

  emu::UsbEmulator emulator;
};

}  // namespace

namespace conformance {
// Listed as LibusbOnEmulatedBoards.<test><0>.
INSTANTIATE_TYPED_TEST_SUITE_P(LibusbOnEmulatedBoards, HostConformance, LibusbOnEmulatedBoards);
}  // namespace conformance
