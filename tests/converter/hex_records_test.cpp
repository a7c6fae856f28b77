// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "hex_records.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace firmtab {
namespace {

TEST(SplitRecordTexts, CutsAtColonsLikeStrtok) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> records;
  };
  const Case cases[] = {
      {"", {}},
      {":", {}},
      {":::", {}},
      {":00000001FF\n", {"00000001FF\n"}},
      {":0100000012ED\r\n:00000001FF\r\n", {"0100000012ED\r\n", "00000001FF\r\n"}},
      {"::A::B:", {"A", "B"}},                                    // a run of colons is one cut
      {"; comment\n:00000001FF", {"; comment\n", "00000001FF"}},  // text ahead of the first colon
      {std::string_view("\0:AB\0C", 6), {std::string_view("\0", 1), std::string_view("AB\0C", 4)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(splitRecordTexts(c.text), c.records);
  }
}

TEST(ParseRecordText, ReadsFieldsAtFixedPositionsInEitherCase) {
  struct Case {
    std::string_view text;
    int length;
    int address;
    int type;
    std::vector<int> data;
  };
  const Case cases[] = {
      {"00000001FF\n", 0, 0x0000, 1, {}},
      {"0201af001234FF", 2, 0x01af, 0, {0x12, 0x34}},
      {"02FFFF05aBcD", 2, 0xffff, 5, {0xab, 0xcd}},  // checksum and line end are not read
      {"01000000FFzz junk\r\n", 1, 0, 0, {0xff}},
      {"10000000000102030405060708090A0B0C0D0E0F",
       16,
       0,
       0,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const ParsedRecord parsed = parseRecordText(c.text);
    ASSERT_EQ(parsed.status, RecordStatus::ok);
    EXPECT_EQ(parsed.record.length, c.length);
    EXPECT_EQ(parsed.record.address, c.address);
    EXPECT_EQ(parsed.record.type, c.type);
    for (std::size_t i = 0; i < parsed.record.data.size(); ++i) {
      EXPECT_EQ(parsed.record.data[i], i < c.data.size() ? c.data[i] : 0) << "data byte " << i;
    }
  }
}

TEST(ParseRecordText, SortsOutOverLongAndMalformedRecordTexts) {
  struct Case {
    std::string_view text;
    RecordStatus status;
  };
  const Case cases[] = {
      {"11000000", RecordStatus::overLong},  // 17 bytes: data is not looked at
      {"FF12340000", RecordStatus::overLong},
      {"", RecordStatus::malformed},
      {"0", RecordStatus::malformed},
      {"0000000", RecordStatus::malformed},       // type cut short
      {"01000000", RecordStatus::malformed},      // no data byte
      {"020000001", RecordStatus::malformed},     // second byte missing
      {"0200000012 4", RecordStatus::malformed},  // blank inside a field
      {"0G000000", RecordStatus::malformed},      // not a hex digit
      {"00 00000", RecordStatus::malformed},
      {"+1000000", RecordStatus::malformed},  // no sign, no prefix
      {"010000000x", RecordStatus::malformed},
      {"\xEF\xBB\xBF", RecordStatus::malformed},  // byte-order mark
      {"; comment line\n", RecordStatus::malformed},
      {"1100000", RecordStatus::malformed},  // over-long but fields cut short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(parseRecordText(c.text).status, c.status);
  }
}

}  // namespace
}  // namespace firmtab
