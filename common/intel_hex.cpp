// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "common/intel_hex.h"

#include <algorithm>

namespace intel_hex {

namespace {

// Offsets in hex digits from the start of the length field, so the text passed in must not include
// a leading colon.
constexpr std::size_t kLengthAt = 0, kAddressAt = 2, kTypeAt = 6, kDataAt = kHeadDigits;

std::optional<unsigned> hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

bool allHexDigits(std::string_view text) {
  for (char c : text)
    if (!hexDigitValue(c)) return false;
  return true;
}

}  // namespace

std::optional<unsigned> readHexField(std::string_view text, std::size_t position,
                                     std::size_t digits) {
  // Testing position first keeps the subtraction from wrapping, and subtracting instead of adding
  // position and digits avoids overflow with huge arguments.
  if (position > text.size() || digits > text.size() - position) return std::nullopt;
  unsigned value = 0;
  for (char c : text.substr(position, digits)) {
    const auto digit = hexDigitValue(c);
    if (!digit) return std::nullopt;
    value = value * 16 + *digit;
  }
  return value;
}

std::optional<RecordHead> readRecordHead(std::string_view text) {
  const auto length = readHexField(text, kLengthAt, 2);
  const auto address = readHexField(text, kAddressAt, 4);
  const auto type = readHexField(text, kTypeAt, 2);
  if (!length || !address || !type) return std::nullopt;
  // The casts lose nothing: two digits give at most 0xFF, four at most 0xFFFF.
  return RecordHead{static_cast<std::uint8_t>(*length), static_cast<std::uint16_t>(*address),
                    static_cast<std::uint8_t>(*type)};
}

// The span's size decides how many bytes are read; on false, the bytes before the bad one have
// already been written.
bool readDataBytes(std::string_view text, std::span<std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = readHexField(text, kDataAt + 2 * i, 2);
    if (!byte) return false;
    bytes[i] = static_cast<std::uint8_t>(*byte);
  }
  return true;
}

RecordReading readRecord(std::string_view text) {
  RecordReading reading;
  // Whether a field is missing or holds something else: a short text of hex
  // digits is too short, anything else in the fields is not hex.
  const auto fault = [&](std::size_t fieldsEnd) {
    // If the text reaches fieldsEnd, a failed read means a non-hex character lies inside this cut,
    // so tooShort comes only from a text that ends early.
    return allHexDigits(text.substr(0, std::min(text.size(), fieldsEnd)))
               ? RecordFault::tooShort
               : RecordFault::notHexDigits;
  };
  const std::optional<RecordHead> head = readRecordHead(text);
  if (!head) {
    reading.fault = fault(kHeadDigits);
    return reading;
  }
  Record& record = reading.record;
  record.head = *head;
  // Must come before readDataBytes, which fills as many bytes as the vector holds, at most 255
  // here.
  record.data.resize(head->length);
  // A length of 16 puts the checksum 32 digits after kDataAt.
  const std::size_t checksumAt = kDataAt + 2 * std::size_t{head->length};
  const auto checksum = readHexField(text, checksumAt, 2);
  if (!readDataBytes(text, record.data) || !checksum) {
    reading.fault = fault(checksumAt + 2);
    return reading;
  }
  // Returns before checksum and expected are set.
  if (text.size() > checksumAt + 2) {
    reading.fault = RecordFault::trailingText;
    return reading;
  }
  unsigned sum = head->length + (head->address >> 8) + (head->address & 0xFFu) + head->type;
  for (std::uint8_t byte : record.data) sum += byte;
  reading.checksum = static_cast<std::uint8_t>(*checksum);
  // Two's complement of the sum's low byte: length 1, address 0x0010, type 0 and data 0xFF add up
  // to 0x110, so 0x100 - 0x10 gives 0xF0. A low byte of 0 gives 0x100, which the cast turns into
  // 0.
  reading.expected = static_cast<std::uint8_t>(0x100u - (sum & 0xFFu));
  if (reading.checksum != reading.expected) reading.fault = RecordFault::badChecksum;
  return reading;
}

}  // namespace intel_hex
