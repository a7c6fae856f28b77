// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "record_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <string_view>

namespace firmtab {
namespace {

// Runs whole Intel HEX texts through convertHexText and compares the C initialiser text, the
// record count and the outcome with fixed expectations. Each row of kTableCases becomes one run of
// the parameterised test, named after the row's label. A separate test converts the same records
// with both kinds of line end and compares the two results. The expected tables are matched
// character for character, so a change in spacing, commas or number format fails here.
struct TableCase {
  const char* name;
  std::string_view hex;
  std::string_view table;
  // Counts the record that stopped the conversion as well, but none after it: the 17-byte case has
  // three records and expects 2.
  int records;
  Outcome outcome;
};

// Lengths and types are expected in decimal, addresses in hex without padding (01AF gives 0x1af)
// and data bytes as two lower-case digits. A record without data gets {0}. An over-long record
// leaves its length, address, type and an opening brace, while a malformed one leaves only the
// comma that follows the record before it.
const TableCase kTableCases[] = {
    {"empty input", "", "INTEL_HEX_RECORD t[] = {\n};\n", 0, Outcome::converted},
    {"only the end-of-file record", ":00000001FF\n",
     "INTEL_HEX_RECORD t[] = {\n   0,\n   0x0,\n   1,\n   {0}\n};\n", 1, Outcome::converted},
    {"two data bytes, upper-case hex", ":020100001234B7\n",
     "INTEL_HEX_RECORD t[] = {\n   2,\n   0x100,\n   0,\n   {0x12,0x34}\n};\n", 1,
     Outcome::converted},
    {"address without leading zeros, bytes with", ":0101AF000Aff\n",
     "INTEL_HEX_RECORD t[] = {\n   1,\n   0x1af,\n   0,\n   {0x0a}\n};\n", 1, Outcome::converted},
    {"16 bytes: length in decimal", ":10FFFF00000102030405060708090a0b0c0d0e0fXX\n",
     "INTEL_HEX_RECORD t[] = {\n   16,\n   0xffff,\n   0,\n"
     "   {0x00,0x01,0x02,0x03,0x04,0x05,0x06,0x07,0x08,0x09,0x0a,0x0b,0x0c,0x0d,0x0e,0x0f}\n};\n",
     1, Outcome::converted},
    {"other record types, bad checksum, records after end-of-file",
     ":020000040001F0\n:00000001FF\n:0400000512345678FF\n:00000203FF\n",
     "INTEL_HEX_RECORD t[] = {\n"
     "   2,\n   0x0,\n   4,\n   {0x00,0x01},\n"
     "   0,\n   0x0,\n   1,\n   {0},\n"
     "   4,\n   0x0,\n   5,\n   {0x12,0x34,0x56,0x78},\n"
     "   0,\n   0x2,\n   3,\n   {0}\n};\n",
     4, Outcome::converted},
    {"17 bytes stop after the opening brace",
     ":0201AF001234FF\n:110000000001020304050607080910111213141516FF\n:00000001FF\n",
     "INTEL_HEX_RECORD t[] = {\n   2,\n   0x1af,\n   0,\n   {0x12,0x34},\n"
     "   17,\n   0x0,\n   0,\n   {};\n",
     2, Outcome::overLongRecord},
    {"over-long first record", ":FF0000000000\n",
     "INTEL_HEX_RECORD t[] = {\n   255,\n   0x0,\n   0,\n   {};\n", 1, Outcome::overLongRecord},
    {"record cut short writes nothing of it", ":0201AF001234FF\n:0400100001020\n:00000001FF\n",
     "INTEL_HEX_RECORD t[] = {\n   2,\n   0x1af,\n   0,\n   {0x12,0x34},\n};\n", 2,
     Outcome::malformedRecord},
    {"non-hex digit in a data byte", ":00000001FF\n:02000000AG00\n",
     "INTEL_HEX_RECORD t[] = {\n   0,\n   0x0,\n   1,\n   {0},\n};\n", 2, Outcome::malformedRecord},
    {"comment ahead of the first colon", "; firmware\n:00000001FF\n",
     "INTEL_HEX_RECORD t[] = {\n};\n", 1, Outcome::malformedRecord},
};

// Shows the case by its name in test output (the default prints its bytes).
void PrintTo(const TableCase& c, std::ostream* out) {
  *out << c.name;
}

class ConvertHexText : public testing::TestWithParam<TableCase> {};

// The checks are EXPECT, not ASSERT, so a failing row shows its table, count and outcome together.
TEST_P(ConvertHexText, WritesTheFlatInitialiser) {
  const TableCase& c = GetParam();
  const Conversion conversion = convertHexText(c.hex, "t");
  EXPECT_EQ(conversion.table, c.table);
  EXPECT_EQ(conversion.recordCount, c.records);
  EXPECT_EQ(conversion.outcome, c.outcome);
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique, so
// two labels that differ just in punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Cases, ConvertHexText, testing::ValuesIn(kTableCases),
                         [](const testing::TestParamInfo<TableCase>& info) {
                           // Words joined by underscores: "17_bytes_stop_after_..."
                           std::string name;
                           for (const char* p = info.param.name; *p != '\0'; ++p) {
                             // The cast matters because isalnum is undefined for negative values
                             // other than EOF, which a plain char can hold.
                             if (std::isalnum(static_cast<unsigned char>(*p))) {
                               name += *p;
                             } else if (!name.empty() && name.back() != '_') {
                               // A run of other characters gives one underscore: "bytes,
                               // upper-case" becomes "bytes_upper_case".
                               name += '_';
                             }
                           }
                           while (!name.empty() && name.back() == '_') name.pop_back();
                           return name;
                         });

TEST(ConvertHexTextLineEnds, CrLfAndLfGiveTheSameTable) {
  const std::string lf =
      ":0201AF001234FF\n:10000000000102030405060708090A0B0C0D0E0F00\n:00000001FF\n";
  std::string crlf;
  // Both branches build a std::string so that the conditional has a single type.
  for (char c : lf) crlf += (c == '\n') ? std::string("\r\n") : std::string(1, c);
  const Conversion fromLf = convertHexText(lf, "firmware");
  const Conversion fromCrLf = convertHexText(crlf, "firmware");
  EXPECT_EQ(fromCrLf.table, fromLf.table);
  // The count and outcome are checked against literals, since two conversions that failed alike
  // would also give equal tables.
  EXPECT_EQ(fromCrLf.recordCount, 3);
  EXPECT_EQ(fromCrLf.outcome, Outcome::converted);
}

}  // namespace
}  // namespace firmtab
