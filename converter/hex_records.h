/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// Intel HEX record texts: cutting the input text into record texts and reading
// the fields of one record text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace firmtab {

// The number of data bytes an INTEL_HEX_RECORD holds; longer records are refused.
inline constexpr std::size_t kMaxRecordLength = 16;

// Cuts the text at colons: a run of colons is one cut, so no record text is
// empty, and text ahead of the first colon is a record text of its own. Each
// record text runs to the next colon or the end of the text, so it keeps the
// record's checksum and line end.
std::vector<std::string_view> splitRecordTexts(std::string_view text);

struct HexRecord {
  std::uint8_t length = 0;
  std::uint16_t address = 0;
  std::uint8_t type = 0;
  std::array<std::uint8_t, kMaxRecordLength> data{};  // bytes behind `length` stay 0
};

enum class RecordStatus {
  ok,         // every field read
  overLong,   // length, address and type read; the length is above kMaxRecordLength
  malformed,  // a field runs past the end of the text or holds a non-hex character
};

struct ParsedRecord {
  RecordStatus status = RecordStatus::malformed;
  HexRecord record;
};

// Reads the fields of one record text (the characters after its colon) at
// their fixed positions: length at 0-1, address at 2-5, type at 6-7, data byte
// i at 8+2i and 9+2i. Hex digits of either case. Nothing behind the last data
// byte is read (checksum, line end). No field is read past the end of `text`.
ParsedRecord parseRecordText(std::string_view text);

}  // namespace firmtab
