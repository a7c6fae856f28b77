// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "host/boards/dio_lines.h"

#include <algorithm>
#include <stdexcept>

namespace boards {

DioLines::DioLines(std::size_t bytes) : latches_(bytes, 0), inputs_(bytes, 0) {}

// A shorter span leaves the remaining latches as they were; extra values are dropped.
void DioLines::writeLatches(std::span<const std::uint8_t> values) {
  std::copy_n(values.begin(), std::min(values.size(), latches_.size()), latches_.begin());
}

void DioLines::read(std::span<std::uint8_t> out) const {
  // A byte that is an output hides its input levels, but setInputLine() and the square waves still
  // change them underneath.
  for (std::size_t i = 0; i < std::min(out.size(), latches_.size()); ++i) {
    out[i] = isOutputByte(i) ? latches_[i] : inputs_[i];
  }
}

void DioLines::configure(std::span<const std::uint8_t> initialValues, std::uint8_t outputMask,
                         bool tristate) {
  writeLatches(initialValues);
  // The mask is kept as sent even with tristate set; isOutputByte() applies the flag on each
  // query.
  outputMask_ = outputMask;
  tristate_ = tristate;
}

void DioLines::setInputLevels(std::span<const std::uint8_t> levels) {
  std::copy_n(levels.begin(), std::min(levels.size(), inputs_.size()), inputs_.begin());
}

void DioLines::setInputLine(unsigned line, bool high) {
  if (line / 8 >= inputs_.size()) throw std::out_of_range("no such digital line");
  const auto bit = static_cast<std::uint8_t>(1u << (line % 8));
  auto& byte = inputs_[line / 8];
  byte = static_cast<std::uint8_t>(high ? (byte | bit) : (byte & ~bit));
}

void DioLines::setSquareWave(unsigned line, std::chrono::microseconds period) {
  if (line / 8 >= inputs_.size()) throw std::out_of_range("no such digital line");
  // A line has at most one wave; setting it again starts a fresh half period.
  std::erase_if(waves_, [line](const SquareWave& wave) { return wave.line == line; });
  // Negative periods are clamped before the cast, which would turn them into huge ones. A period
  // of 1 us halves to 0 and adds no wave, which also keeps a zero divisor out of advanceTime().
  const auto halfPeriod = static_cast<std::uint64_t>(std::max<std::int64_t>(period.count(), 0)) / 2;
  if (halfPeriod > 0) waves_.push_back(SquareWave{line, halfPeriod});
}

void DioLines::advanceTime(std::chrono::microseconds elapsed) {
  if (elapsed.count() <= 0) return;
  for (SquareWave& wave : waves_) {
    wave.position += static_cast<std::uint64_t>(elapsed.count());
    const std::uint64_t flips = wave.position / wave.halfPeriodUs;
    wave.position %= wave.halfPeriodUs;
    // An even number of flips cancels out. With a half period of 500, position 300 and 1300 us
    // elapsed, 1600 makes 3 flips with 100 left over, so the line inverts once.
    if (flips % 2 == 1) {
      const bool high = ((inputs_[wave.line / 8] >> (wave.line % 8)) & 1u) != 0;
      setInputLine(wave.line, !high);
    }
  }
}

bool DioLines::isOutputByte(std::size_t byte) const {
  // The mask has eight bits, so bytes from 8 on are inputs whatever it says.
  return !tristate_ && byte < 8 && ((outputMask_ >> byte) & 1u) != 0;
}

}  // namespace boards
