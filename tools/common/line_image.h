/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// A board's digital lines as one number (line n = bit n) and as the line
// image the library reads and writes (byte i = lines 8i+7 to 8i). Lines past
// the 64th are not held in the number: they read as 0 and are written 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tools {

inline std::uint64_t fromLineImage(std::span<const std::uint8_t> image) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < image.size() && i < 8; ++i)
    value |= static_cast<std::uint64_t>(image[i]) << (8 * i);
  return value;
}

inline void toLineImage(std::uint64_t value, std::span<std::uint8_t> image) {
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = i < 8 ? static_cast<std::uint8_t>(value >> (8 * i)) : 0;
}

}  // namespace tools
