// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "hex_records.h"

#include "common/intel_hex.h"

namespace firmtab {

namespace {

// Cuts hex text at its colons and reads each piece into a record, leaving checksum and line end in
// the piece, unchecked.
constexpr char kRecordMark = ':';

}  // namespace

std::vector<std::string_view> splitRecordTexts(std::string_view text) {
  std::vector<std::string_view> records;
  std::size_t start = 0;
  while (start < text.size()) {
    // Skips a run of colons, so no piece is empty; characters ahead of the first colon still form
    // one: "x::01" gives "x" and "01".
    start = text.find_first_not_of(kRecordMark, start);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find(kRecordMark, start);
    if (end == std::string_view::npos) end = text.size();
    records.push_back(text.substr(start, end - start));
    start = end;
  }
  return records;
}

ParsedRecord parseRecordText(std::string_view text) {
  ParsedRecord parsed;
  const std::optional<intel_hex::RecordHead> head = intel_hex::readRecordHead(text);
  if (!head) return parsed;

  HexRecord& record = parsed.record;
  record.length = head->length;
  record.address = head->address;
  record.type = head->type;
  // Must come before the data is read: first() requires a count within the array. The head fields
  // stay set for the caller.
  if (record.length > kMaxRecordLength) {
    parsed.status = RecordStatus::overLong;
    return parsed;
  }
  if (!intel_hex::readDataBytes(text, std::span(record.data).first(record.length))) {
    // Clears the head and any bytes already stored before the failing one.
    parsed.record = HexRecord{};
    return parsed;
  }
  parsed.status = RecordStatus::ok;
  return parsed;
}

}  // namespace firmtab
