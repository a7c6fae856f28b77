/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The changes of the lines as text, one row per change:
//   "   0.512034 s  0x0000 -> 0x0005  up: 0 2"
//   "   0.731002 s  0x0005 -> 0x0104  up: 8  down: 0 2"
// time since the start, the old and new images (highest line first), and the
// lines that went up (0 to 1) and down. The first sample gives the start row:
//   "   0.000000 s  0x0000"
// Counters are not shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/recording/writer.h"

namespace recording {

class ChangeWriter final : public Writer {
 public:
  ChangeWriter(const Layout& layout, Output& out) : out_(out), lines_(layout.lineBytes) {}
  void begin(WallTime) override {}
  void write(const Sample& sample) override;
  void finish(Nanos) override {}

  std::uint64_t changes() const { return changes_; }

 private:
  std::string image(std::span<const std::uint8_t> lines) const;

  Output& out_;
  std::vector<std::uint8_t> lines_;
  bool started_ = false;
  std::uint64_t changes_ = 0;
};

}  // namespace recording
