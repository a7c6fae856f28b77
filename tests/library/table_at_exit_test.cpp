// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The board table outlives every static object destroyed at exit: a thread
// still inside the library while the process ends (a Python daemon thread)
// finds the table as it was, its cached serial number included. A program of
// its own: the check runs after main has returned, from the destructor of an
// object made before every other static object.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/vendor_id.h"
#include "host/boards/programmed_board.h"
#include "host/sim/sim_bus.h"
#include "library/device_table.h"
#include "library/ormlink.h"

namespace {

// Longer than any string kept inside the string object itself: its text is
// on the heap, freed with the table if the table is destroyed.
constexpr char kSerial[] = "a serial number longer than a short string holds";

void fail(const char* what) {
  std::fprintf(stderr, "after exit: %s\n", what);
  std::fflush(stderr);
  _exit(1);
}

struct CheckAfterExit {
  CheckAfterExit() = default;
  CheckAfterExit(const CheckAfterExit&) = delete;
  CheckAfterExit& operator=(const CheckAfterExit&) = delete;
  ~CheckAfterExit() {
    if (!armed) return;
    // Looked at before a call could read the serial number again.
    const ormlink::DEVICE& entry = ormlink::deviceList[0];
    if (!entry.serial || *entry.serial != kSerial) fail("the table's entry has lost its serial");
    std::array<char, ORM_SERIAL_SIZE> serial{};
    if (queryDeviceSerial(0, serial.size(), serial.data()) != ORM_SUCCESS ||
        std::strcmp(serial.data(), kSerial) != 0)
      fail("queryDeviceSerial no longer gives the board's serial");
    std::puts("the board table was still there after exit");
  }
  bool armed = false;
};

// Made first, destroyed last: after the library's statics.
__attribute__((init_priority(101))) CheckAfterExit checkAfterExit;

}  // namespace

int main() {
  sim::bus().plugAt(std::make_unique<boards::ProgrammedBoard>(ORM_VENDOR_ID, 0x8001),
                    host::DeviceLocation{1, {2}}, kSerial);
  if (queryDevices() != 1) fail("the board was not found");
  std::array<char, ORM_SERIAL_SIZE> serial{};
  if (queryDeviceSerial(0, serial.size(), serial.data()) != ORM_SUCCESS) fail("no serial");
  checkAfterExit.armed = true;
  return 0;
}
