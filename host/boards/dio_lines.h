/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The digital lines of a programmed board.
//
// Line n is bit n % 8 of byte n / 8. Each byte (eight lines) is either an
// output or an input:
//  - bit i of the output mask makes byte i an output; mask bits beyond the
//    board's bytes are kept but have no line;
//  - the tristate flag releases every line (all bytes inputs), whatever the
//    mask says.
// A read gives, for each byte, the output latch if the byte is an output and
// the external input level otherwise. Writes always land in the latches, also
// of input bytes (they show once the byte becomes an output).
// At power-up every byte is an input (mask 0, tristate off), latches and
// external levels are 0.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace boards {

class DioLines {
 public:
  explicit DioLines(std::size_t bytes);

  std::size_t bytes() const { return latches_.size(); }

  // Request 0x10: the output latches, byte 0 first (bytes() bytes).
  void writeLatches(std::span<const std::uint8_t> values);
  // Request 0x11: the levels of all lines (bytes() bytes).
  void read(std::span<std::uint8_t> out) const;
  // Request 0x12: initial latch values, the output mask and the tristate flag.
  void configure(std::span<const std::uint8_t> initialValues, std::uint8_t outputMask,
                 bool tristate);

  // What a test sets from outside: the level that drives an input line.
  void setInputLevels(std::span<const std::uint8_t> levels);
  void setInputLine(unsigned line, bool high);
  // An input line that changes on its own: a square wave of the given period
  // of board time, starting at the line's present level, which it first
  // keeps for half a period. A period of 0 (or under 2 us) stops the wave,
  // leaving the line where it is. Throws std::out_of_range for a line the
  // board does not have.
  void setSquareWave(unsigned line, std::chrono::microseconds period);
  // Board time passes: the square waves move on.
  void advanceTime(std::chrono::microseconds elapsed);

  bool isOutputByte(std::size_t byte) const;
  std::span<const std::uint8_t> latches() const { return latches_; }
  std::uint8_t outputMask() const { return outputMask_; }
  bool tristate() const { return tristate_; }

 private:
  std::vector<std::uint8_t> latches_;
  std::vector<std::uint8_t> inputs_;
  std::uint8_t outputMask_ = 0;
  bool tristate_ = false;

  struct SquareWave {
    unsigned line;
    std::uint64_t halfPeriodUs;
    std::uint64_t position = 0;  // us into the present half period
  };
  std::vector<SquareWave> waves_;
};

}  // namespace boards
