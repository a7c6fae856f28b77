// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The generated initialiser, compiled by the C compiler, puts every value in
// the right field of the right element (brace elision really works).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

extern "C" {
#include "intel_hex_record.h"
extern INTEL_HEX_RECORD layoutHex[];
extern const size_t layoutHexCount;
}

namespace {

struct ExpectedRecord {
  std::uint32_t length;
  std::uint32_t address;
  std::uint32_t type;
  std::vector<std::uint8_t> data;
};

TEST(GeneratedTable, EveryValueLandsInItsField) {
  // fixtures/layout.hex
  const ExpectedRecord expected[] = {
      {2, 0x01af, 0, {0x12, 0x34}},
      {16, 0xfff0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {2, 0x0000, 4, {0x00, 0x01}},
      {0, 0x0000, 1, {}},
  };
  ASSERT_EQ(layoutHexCount, std::size(expected));
  for (std::size_t i = 0; i < layoutHexCount; ++i) {
    SCOPED_TRACE(i);
    const INTEL_HEX_RECORD& record = layoutHex[i];
    EXPECT_EQ(record.Length, expected[i].length);
    EXPECT_EQ(record.Address, expected[i].address);
    EXPECT_EQ(record.Type, expected[i].type);
    for (std::size_t b = 0; b < std::size(record.Data); ++b) {
      const std::uint8_t want = b < expected[i].data.size() ? expected[i].data[b] : 0;
      EXPECT_EQ(record.Data[b], want) << "data byte " << b;
    }
  }
}

}  // namespace
