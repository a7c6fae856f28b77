/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// What a recording holds: its columns (the layout) and each sample's values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/recording/clock.h"

namespace recording {

struct Layout {
  // Bytes of the line image (line n is bit n % 8 of byte n / 8); 0: no lines.
  std::size_t lineBytes = 0;
  // One name per 16-bit counter column, in column order.
  std::vector<std::string> counterNames;
  // Free text kept in the file's header (what was recorded, from where).
  std::string description;
  // Where the recorded board is plugged ("1-2.3") and its serial number (""
  // when it has none); empty for a recording of no board in particular.
  std::string location;
  std::string serial;
  // The time from one sample to the next that was asked for; 0: as fast as
  // they come. Formats with a fixed sample rate take theirs from it.
  Nanos interval{0};
};

struct Sample {
  Nanos time;  // since the start of the recording
  std::span<const std::uint8_t> lines;
  std::span<const std::uint16_t> counts;
  // The counters' 64-bit running totals where the source keeps them (one
  // per count), else empty. A sigrok session holds these; CSV and VCD hold
  // the counts.
  std::span<const std::uint64_t> totals{};
};

}  // namespace recording
