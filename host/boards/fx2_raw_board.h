/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// An FX2 board with no firmware running: its core answers the firmware-load
// vendor request 0xA0 by itself.
//  - OUT (bmRequestType 0x40) writes wLength bytes at address wValue, IN
//    (0xC0) reads them back. Reachable: RAM 0x0000-0x3FFF and 0xE000-0xE1FF,
//    and CPUCS at 0xE600 (one-byte transfers only). A transfer that does not
//    lie wholly inside one of these stalls (one crossing out of RAM, or
//    spanning into CPUCS, changes nothing).
//  - CPUCS bit 0: writing 1 holds the CPU in reset; writing 0 while it is
//    held starts the downloaded firmware. The board then asks to leave the
//    bus and comes back (renumerate()) as the programmed board of its raw
//    product ID with bit 15 set. From then on it stalls every request.
// Every other request stalls.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "common/board_protocol.h"
#include "host/boards/board_model.h"

namespace boards {

class Fx2RawBoard : public BoardModel {
 public:
  static constexpr std::uint8_t kFirmwareLoad = protocol::kFirmwareLoad;
  static constexpr std::uint16_t kCpucs = protocol::kCpucsAddress;
  static constexpr std::uint16_t kMainRamSize = 0x4000;
  static constexpr std::uint16_t kHighRamBase = 0xE000;
  static constexpr std::uint16_t kHighRamSize = 0x0200;

  Fx2RawBoard(std::uint16_t vendorID, std::uint16_t rawProductID);

  Identity identity() const override { return identity_; }
  ControlReply control(const SetupPacket& setup, std::span<std::uint8_t> data) override;
  bool renumerationPending() const override { return firmwareStarted_; }
  // The programmed board (sized by the board-model table); sized 0/0 for an ID that is
  // not in the catalogue.
  std::unique_ptr<BoardModel> renumerate() override;

  std::span<const std::uint8_t> mainRam() const { return mainRam_; }  // 0x0000-0x3FFF
  std::span<const std::uint8_t> highRam() const { return highRam_; }  // 0xE000-0xE1FF
  bool heldInReset() const { return (cpucs_ & 1u) != 0; }
  bool firmwareStarted() const { return firmwareStarted_; }

 private:
  // The bytes of [address, address + length) if they lie in one region.
  std::optional<std::span<std::uint8_t>> region(std::uint16_t address, std::uint16_t length);
  ControlReply writeCpucs(std::uint8_t value);

  Identity identity_;
  std::array<std::uint8_t, kMainRamSize> mainRam_{};
  std::array<std::uint8_t, kHighRamSize> highRam_{};
  std::uint8_t cpucs_ = 0;
  bool firmwareStarted_ = false;
};

}  // namespace boards
