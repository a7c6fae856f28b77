/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// A board running its firmware, sized by the product catalogue, answering
// the board's vendor requests (bmRequestType 0x40 for OUT, 0xC0 for IN):
//
//  0x10 OUT  wLength = DIO bytes       the output latches, byte 0 first
//  0x11 IN   wLength = DIO bytes       the line levels (see DioLines)
//  0x12 OUT  wLength = DIO bytes + 1   wValue tristate (0 or 1); data: the
//                                      initial latches, then the output mask
//  0x20 IN   wLength = 2               wValue = counter << 8 | block; the
//                                      count, low byte first
//  0x21 OUT  wLength = 0               wValue = control word << 8 | block
//  0x23 OUT  wLength = 0               as 0x21, then wIndex is written as the
//                                      count (the bytes the control word's
//                                      read/load field asks for)
//
// 0x20 returns the counter's latched count if a counter-latch command (0x21
// with read/load 0) is pending, else its counting element, always as 16 bits.
// Unknown requests, wrong directions or lengths, a block or counter that the
// board does not have, a tristate value above 1, and control words with
// counter select 3 (read-back) or BCD counting stall. The counters' clock is
// Counter8254::kClockHz of board time (setCounterClockHz changes it); input
// lines can be given square waves (DioLines::setSquareWave).
#pragma once

#include <cstdint>
#include <vector>

#include "common/board_protocol.h"
#include "host/boards/board_model.h"
#include "host/boards/counter_8254.h"
#include "host/boards/dio_lines.h"

namespace boards {

class ProgrammedBoard : public BoardModel {
 public:
  static constexpr std::uint8_t kDioWrite = protocol::kDioWrite;
  static constexpr std::uint8_t kDioRead = protocol::kDioRead;
  static constexpr std::uint8_t kDioConfig = protocol::kDioConfig;
  static constexpr std::uint8_t kCounterRead = protocol::kCounterRead;
  static constexpr std::uint8_t kCounterMode = protocol::kCounterMode;
  static constexpr std::uint8_t kCounterModeLoad = protocol::kCounterModeLoad;

  // Sized by the board-model table's row of productID; a product outside the catalogue has no
  // digital lines and no counters.
  ProgrammedBoard(std::uint16_t vendorID, std::uint16_t productID);
  ProgrammedBoard(Identity identity, std::uint8_t dioBytes, std::uint8_t counterBlocks);

  Identity identity() const override { return identity_; }
  ControlReply control(const SetupPacket& setup, std::span<std::uint8_t> data) override;
  void advanceTime(std::chrono::microseconds elapsed) override;

  // The counters' clock rate (default Counter8254::kClockHz); every counter
  // of the board counts at it. A rate of 0 stops the counters.
  void setCounterClockHz(std::uint32_t hz) { counterClockHz_ = hz; }

  DioLines& dio() { return dio_; }
  const DioLines& dio() const { return dio_; }
  std::size_t counterBlocks() const { return blocks_.size(); }
  Counter8254& counterBlock(std::size_t block) { return blocks_.at(block); }

 private:
  ControlReply dioRequest(const SetupPacket& setup, std::span<std::uint8_t> data);
  ControlReply counterRequest(const SetupPacket& setup, std::span<std::uint8_t> data);

  Identity identity_;
  DioLines dio_;
  std::vector<Counter8254> blocks_;
  std::uint32_t counterClockHz_ = Counter8254::kClockHz;
  std::uint64_t clockRemainder_ = 0;  // us x Hz not yet a whole clock
};

}  // namespace boards
