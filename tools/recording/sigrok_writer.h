/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// A sigrok session file (format version 2): a ZIP holding "version" ("2"),
// "metadata" (the channels and the sample rate) and the data in parts of at
// most kPartSamples samples: logic-1-1, logic-1-2... (the lines, one bit a
// line, line n as logic channel n + 1 named "line<n>", unitsize bytes a
// sample) and analog-1-<N>-1... (one analog channel per counter, numbered
// after the logic channels, float32 little-endian).
//
// A session file has one sample rate and no timestamps: the rate is the
// recording's interval (rounded to whole hertz, at least 1 Hz), and each
// sample goes to the slot of that grid nearest to its time. A slot that no
// sample reached (a late sample) holds the value before it; two samples in
// one slot leave the later one. A counter's channel carries its total when
// the samples have totals, else its 16-bit count. The format stores analog
// values as float32 only: a total is exact up to 2^24 (16777216) and
// beyond it is rounded to the nearest float32, 24 significant bits (off by
// at most 1 up to 2^25, by at most 256 up to 2^33, never by more than 6e-8
// of the total).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/recording/writer.h"
#include "tools/recording/zip_writer.h"

namespace recording {

class SigrokWriter final : public Writer {
 public:
  static constexpr std::size_t kPartSamples = 64 * 1024;

  SigrokWriter(const Layout& layout, Output& out);
  void begin(WallTime start) override;
  void write(const Sample& sample) override;
  void finish(Nanos end) override;

  // The sample rate a recording of `interval` is written at, in hertz.
  static std::uint64_t rateFor(Nanos interval);

 private:
  void hold(std::uint64_t slots);  // the pending sample's values, `slots` times
  void writePart();

  Layout layout_;
  Output& out_;
  std::optional<ZipWriter> zip_;
  double slotNanos_;
  std::vector<std::uint8_t> lines_;  // the sample waiting for its slot
  std::vector<float> counts_;
  std::optional<std::uint64_t> slot_;  // the slot of the waiting sample
  std::string logic_;
  std::vector<std::string> analog_;
  std::size_t partSamples_ = 0;
  std::size_t parts_ = 0;
};

}  // namespace recording
