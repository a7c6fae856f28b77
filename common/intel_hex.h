/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The one reader of Intel HEX record texts, shared by the converter (firmtab)
// and the loader's firmware files. A record text is what follows a record's
// colon: length (2 hex digits), address (4), type (2), the data bytes (2 each)
// and the checksum (2). Fields stand at fixed positions; hex digits of either
// case. Each reader reads only what it names and never past the end of the
// text; what the caller does with what lies behind (line ends, checksum) is
// its own rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace intel_hex {

enum RecordType : std::uint8_t {
  kData = 0x00,
  kEndOfFile = 0x01,
  kExtendedSegmentAddress = 0x02,
  kStartSegmentAddress = 0x03,
  kExtendedLinearAddress = 0x04,
  kStartLinearAddress = 0x05,
};

// Characters of the fields ahead of the data: length, address, type.
inline constexpr std::size_t kHeadDigits = 8;

struct RecordHead {
  std::uint8_t length = 0;
  std::uint16_t address = 0;
  std::uint8_t type = 0;
};

// The value of the `digits` hex digits at `position`; nothing when the field
// runs past the end of the text or holds a character that is not a hex digit.
std::optional<unsigned> readHexField(std::string_view text, std::size_t position,
                                     std::size_t digits);

// Length, address and type; nothing if any of them cannot be read.
std::optional<RecordHead> readRecordHead(std::string_view text);

// Data byte i of the record into bytes[i], for every i of `bytes`; false (with
// `bytes` partly written) when one cannot be read.
bool readDataBytes(std::string_view text, std::span<std::uint8_t> bytes);

// A whole record text: head, data, checksum, and nothing behind them.
struct Record {
  RecordHead head;
  std::vector<std::uint8_t> data;  // `head.length` bytes
};

enum class RecordFault {
  none,
  tooShort,      // the text ends before the checksum
  notHexDigits,  // a field holds a character that is not a hex digit
  badChecksum,   // the bytes and the checksum do not add up to 0 (mod 256)
  trailingText,  // characters behind the checksum
};

struct RecordReading {
  RecordFault fault = RecordFault::none;
  Record record;              // complete when fault is none or badChecksum
  std::uint8_t checksum = 0;  // as written (badChecksum)
  std::uint8_t expected = 0;  // what the bytes call for (badChecksum)
};

// Reads one record text strictly: the checksum is verified, and the text must
// end right behind it.
RecordReading readRecord(std::string_view text);

}  // namespace intel_hex
