/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// VCD (value change dump), timescale 1 us: each line a 1-bit wire named
// line0, line1..., each counter a 16-bit vector. The first sample is dumped
// whole; after it only changes are written, under the microsecond of the
// sample that saw them (changes within one microsecond share it, the last
// value standing). A final timestamp marks the end of the recording.
// A file without counters holds only 1-bit wires. $date holds when the
// first sample was taken (UTC, ISO 8601, to the microsecond).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/recording/writer.h"

namespace recording {

class VcdWriter final : public Writer {
 public:
  VcdWriter(const Layout& layout, Output& out);
  void begin(WallTime start) override;
  void write(const Sample& sample) override;
  void finish(Nanos end) override;

  // The short identifier of the n-th variable: printable characters '!'
  // to '~', one character for the first 94, then more.
  static std::string identifier(std::size_t n);

 private:
  void writeTime(std::uint64_t micros);
  void writeLine(std::size_t line, bool high);
  void writeCount(std::size_t counter, std::uint16_t count);

  Layout layout_;
  Output& out_;
  std::vector<std::string> ids_;  // lines first, then counters
  std::vector<std::uint8_t> lines_;
  std::vector<std::uint16_t> counts_;
  bool started_ = false;
  std::uint64_t lastTime_ = 0;  // the last timestamp written, in microseconds
};

}  // namespace recording
