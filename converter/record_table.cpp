// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "record_table.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <span>

#include "hex_records.h"

namespace firmtab {

namespace {

// Pads with zeros up to minDigits but cuts nothing: 5 with minDigits 2 gives 0x05, address 0x0100
// with minDigits 1 gives 0x100. Eight digits hold a 32-bit value, so to_chars() has room.
void appendHex(std::string& out, unsigned value, int minDigits) {
  std::array<char, 8> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value, 16);
  const auto count = static_cast<int>(result.ptr - digits.data());
  out += "0x";
  out.append(static_cast<std::size_t>(minDigits > count ? minDigits - count : 0), '0');
  out.append(digits.data(), result.ptr);
}

// The three number lines and the opening brace of the data list.
void appendRecordHead(std::string& out, const HexRecord& record) {
  out += "   " + std::to_string(record.length) + ",\n";
  out += "   ";
  appendHex(out, record.address, 1);
  out += ",\n";
  out += "   " + std::to_string(record.type) + ",\n";
  out += "   {";
}

// Closes the brace that appendRecordHead() left open, so it must run right after it for the same
// record.
void appendRecordData(std::string& out, const HexRecord& record) {
  // An empty record still gets one element, {0}, because C before C23 has no empty initialiser
  // list.
  if (record.length == 0) {
    out += '0';
  } else {
    // The span stays inside data because convertHexText() stops at an over-long record before it
    // gets here.
    const std::span bytes(record.data.data(), record.length);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i != 0) out += ',';
      appendHex(out, bytes[i], 2);
    }
  }
  out += '}';
}

}  // namespace

Conversion convertHexText(std::string_view hexText, std::string_view varName) {
  Conversion result;
  std::string& out = result.table;
  out += "INTEL_HEX_RECORD ";
  out += varName;
  out += "[] = {\n";

  const auto recordTexts = splitRecordTexts(hexText);
  for (std::size_t i = 0; i < recordTexts.size(); ++i) {
    // Counted ahead of parsing, so a stop at the third record text leaves recordCount at 3.
    ++result.recordCount;
    const ParsedRecord parsed = parseRecordText(recordTexts[i]);
    if (parsed.status == RecordStatus::malformed) {
      // Nothing of this record is written: no guessed values in the table.
      result.outcome = Outcome::malformedRecord;
      break;
    }
    appendRecordHead(out, parsed.record);
    if (parsed.status == RecordStatus::overLong) {
      result.outcome = Outcome::overLongRecord;
      break;
    }
    appendRecordData(out, parsed.record);
    out += (i + 1 < recordTexts.size()) ? ",\n" : "\n";
  }
  out += "};\n";
  return result;
}

}  // namespace firmtab
