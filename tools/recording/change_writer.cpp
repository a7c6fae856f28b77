// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/recording/change_writer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace recording {

// Walks the bytes backwards so that the highest line comes first, two digits a byte with leading
// zeros kept: the bytes 0x05, 0x01 give 0x0105. With no line bytes the text is just 0x.
std::string ChangeWriter::image(std::span<const std::uint8_t> lines) const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "0x";
  for (auto byte = lines.rbegin(); byte != lines.rend(); ++byte) {
    text += kDigits[*byte >> 4];
    text += kDigits[*byte & 0xF];
  }
  return text;
}

void ChangeWriter::write(const Sample& sample) {
  const bool changed = !std::ranges::equal(sample.lines, lines_);
  // lines_ starts out as zeros, so started_ is what lets a first sample with every line low
  // through.
  if (started_ && !changed) return;
  const std::uint64_t us =
      sample.time.count() <= 0 ? 0 : static_cast<std::uint64_t>(sample.time.count()) / 1000;
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%4" PRIu64 ".%06" PRIu64 " s  ", us / 1'000'000,
                us % 1'000'000);
  std::string row = stamp;
  if (!started_) {
    row += image(sample.lines);
  } else {
    ++changes_;
    row += image(lines_) + " -> " + image(sample.lines);
    std::string up, down;
    for (std::size_t byte = 0; byte < lines_.size(); ++byte) {
      const unsigned diff = lines_[byte] ^ sample.lines[byte];
      for (unsigned bit = 0; bit < 8; ++bit) {
        if (((diff >> bit) & 1u) == 0) continue;
        std::string& list = ((sample.lines[byte] >> bit) & 1u) != 0 ? up : down;
        list += ' ' + std::to_string(8 * byte + bit);
      }
    }
    if (!up.empty()) row += "  up:" + up;
    if (!down.empty()) row += "  down:" + down;
  }
  row += '\n';
  out_.write(row);
  // Only now, as the row above still needed the old image.
  std::ranges::copy(sample.lines, lines_.begin());
  started_ = true;
}

}  // namespace recording
