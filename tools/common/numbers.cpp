// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/common/numbers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace tools {

// Turns command text into numbers and durations, and numbers into text. The parsers accept a text
// only as a whole and return nothing on the first thing that does not fit, so a caller never gets
// a partly read value. The formatters do not fail, but rely on the caller for sensible widths. No
// state is kept between calls.
std::optional<std::uint64_t> parseNumber(std::string_view text, std::uint64_t max) {
  int base = 10;
  // A bare "0x" is too short for a prefix, stays decimal and fails below, because the conversion
  // stops at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
    base = 2;
    text.remove_prefix(2);
  }
  // from_chars would take a leading '-'; nothing but digits is accepted here.
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  // The error covers values past 64 bits; stop short of end means a stray character, as in "12a".
  if (error != std::errc{} || stop != end || value > max) return std::nullopt;
  return value;
}

std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  struct Unit {
    std::string_view name;
    std::int64_t nanoseconds;
  };
  constexpr Unit kUnits[] = {{"us", 1'000},
                             {"ms", 1'000'000},
                             {"s", 1'000'000'000},
                             {"m", 60'000'000'000},
                             {"h", 3'600'000'000'000}};
  constexpr std::int64_t kYear = 366LL * 24 * 3'600'000'000'000;
  std::int64_t scale = 1'000'000'000;
  for (const Unit& unit : kUnits) {
    // The character before the unit must be a digit or a point, so "5ms" cannot pass as "5m" with
    // the unit s.
    if (text.size() > unit.name.size() && text.ends_with(unit.name) &&
        (text[text.size() - unit.name.size() - 1] == '.' ||
         std::isdigit(static_cast<unsigned char>(text[text.size() - unit.name.size() - 1])))) {
      scale = unit.nanoseconds;
      text.remove_suffix(unit.name.size());
      break;
    }
  }
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  const auto digitsOnly = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (whole.empty() && fraction.empty()) return std::nullopt;
  // Twelve digits at most keep the sum below from overflowing.
  if (!digitsOnly(whole) || !digitsOnly(fraction) || whole.size() > 12) return std::nullopt;
  if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : whole) value = 10 * value + (c - '0');
  std::int64_t total = 0;
  if (__builtin_mul_overflow(value, scale, &total) || total > kYear) return std::nullopt;
  // Digits past a nanosecond are dropped.
  std::int64_t place = scale;
  // "1.5m" starts with total 60e9 and place 60e9; the 5 adds 5 * 6e9, which makes 90 seconds.
  for (const char c : fraction) {
    place /= 10;
    total += (c - '0') * place;
  }
  if (total > kYear) return std::nullopt;
  return std::chrono::nanoseconds(total);
}

std::string hex(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

std::string bitString(std::uint64_t value, unsigned bits) {
  std::string text;
  // Counts from bits - 1 down to 0, so 0 bits give an empty text; bits must not exceed 64, the
  // width of the shift.
  for (unsigned bit = bits; bit-- > 0;) {
    text += ((value >> bit) & 1u) != 0 ? '1' : '0';
    if (bit % 8 == 0 && bit != 0) text += ' ';
  }
  return text;
}

}  // namespace tools
