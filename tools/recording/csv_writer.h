/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// CSV: a header row, then one row per sample: time_s (seconds since the
// start, to the microsecond), lines (the image in hexadecimal, highest line
// first, two digits a byte) when recorded, one decimal column per counter,
// and last start_utc: when the first sample was taken (UTC, ISO 8601, to the
// microsecond), in the first row only, empty in the others. A recording of a
// board adds location and serial after it, filled in the same way. Columns
// rather than a comment line, so that every CSV reader still takes the first
// row for the header.
#pragma once

#include "tools/recording/writer.h"

namespace recording {

class CsvWriter final : public Writer {
 public:
  CsvWriter(const Layout& layout, Output& out) : layout_(layout), out_(out) {}
  void begin(WallTime start) override;
  void write(const Sample& sample) override;
  void finish(Nanos end) override;

 private:
  Layout layout_;
  Output& out_;
  std::string row_;
  std::string start_;      // for the first row; then empty
  std::string laterRows_;  // what the other rows have in those columns
};

}  // namespace recording
