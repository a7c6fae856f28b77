/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// What the host sends the boards: the firmware-load request that a raw FX2
// board's core answers by itself, and the vendor requests of the programmed
// boards' firmware. The library, the loader and the virtual boards all use
// these values.
#pragma once

#include <cstdint>

namespace protocol {

// bmRequestType of every request here: vendor requests to the device.
inline constexpr std::uint8_t kVendorOut = 0x40;  // host to device
inline constexpr std::uint8_t kVendorIn = 0xC0;   // device to host

// ---- Raw boards (no firmware running) -------------------------------------------
// wValue is the memory address, the data stage the bytes written or read.
inline constexpr std::uint8_t kFirmwareLoad = 0xA0;
// CPU control and status: 1 holds the processor in reset, 0 lets it run.
inline constexpr std::uint16_t kCpucsAddress = 0xE600;
inline constexpr std::uint8_t kCpucsHoldInReset = 1;
inline constexpr std::uint8_t kCpucsRun = 0;
// The RAM that the firmware-load request writes: program/data RAM and the
// scratch RAM. A transfer must lie wholly inside one of them.
struct RamRegion {
  std::uint16_t first;
  std::uint16_t last;  // inclusive
};
inline constexpr RamRegion kProgramRam{0x0000, 0x3FFF};
inline constexpr RamRegion kScratchRam{0xE000, 0xE1FF};

// ---- Programmed boards: digital lines -------------------------------------------
inline constexpr std::uint8_t kDioWrite = 0x10;   // OUT: every DIO byte
inline constexpr std::uint8_t kDioRead = 0x11;    // IN: every DIO byte
inline constexpr std::uint8_t kDioConfig = 0x12;  // OUT, wValue tristate: DIO bytes, output mask

// ---- Programmed boards: 8254 counters (wValue's low byte is the block) ----------
inline constexpr std::uint8_t kCounterRead = 0x20;      // IN, high byte counter: the count
inline constexpr std::uint8_t kCounterMode = 0x21;      // OUT, high byte the control word
inline constexpr std::uint8_t kCounterModeLoad = 0x23;  // as 0x21, wIndex the count to load
inline constexpr std::uint8_t kCountersPerBlock = 3;    // one 8254

}  // namespace protocol
