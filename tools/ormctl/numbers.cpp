/*
 * Converts between numbers and text: decimal, 0x and 0b input to a range-checked value, and values
 * to padded hexadecimal or grouped binary.
 */
#include "tools/ormctl/numbers.h"

#include <charconv>
#include <cstdio>

namespace ormctl {

std::optional<std::uint64_t> parseNumber(std::string_view text, std::uint64_t max) {
  int base = 10;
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
  // Overflow, trailing characters and values above max all fail. A bare "0x" is read as decimal
  // and fails at the x.
  if (error != std::errc{} || stop != end || value > max) return std::nullopt;
  return value;
}

// digits is a minimum width: 0x2a with 4 gives "0x002a".
std::string hex(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

// Highest bit first, with a space between bytes: 0x105 in 16 bits is "00000001 00000101". bits
// must not exceed 64.
std::string bitString(std::uint64_t value, unsigned bits) {
  std::string text;
  for (unsigned bit = bits; bit-- > 0;) {
    text += ((value >> bit) & 1u) != 0 ? '1' : '0';
    if (bit % 8 == 0 && bit != 0) text += ' ';
  }
  return text;
}

}  // namespace ormctl
