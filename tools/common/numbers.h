/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The number forms the tools read and write: decimal, hexadecimal (0x...)
// and binary (0b...), lengths of time, and lines shown as bits.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tools {

// A non-negative whole number no greater than `max`, written in decimal,
// hexadecimal ("0x1f") or binary ("0b1011"). Nothing for anything else:
// signs, blanks, stray characters, digits past `max`.
std::optional<std::uint64_t> parseNumber(std::string_view text, std::uint64_t max);

// A length of time: a decimal number (a fraction allowed) and a unit, us,
// ms, s, m or h; seconds without one ("0.5", "250ms", "2m"). Nothing for
// anything else, negative times or more than a year.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text);

// The largest value `bits` bits hold (all 64 for 64 bits or more).
constexpr std::uint64_t widest(unsigned bits) {
  return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
}

// "0x" and `digits` lower-case hexadecimal digits.
std::string hex(std::uint64_t value, int digits);

// The low `bits` bits of value, most significant first, a blank between
// groups of eight: line 0 is the last character.
std::string bitString(std::uint64_t value, unsigned bits);

}  // namespace tools
