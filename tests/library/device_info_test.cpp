// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// queryDeviceInfo: the catalogue's answers, the name's bytes, and the index
// and connection checks.
#include <array>
#include <cstring>
#include <string>

#include "board_fixture.h"

namespace ormlink_test {
namespace {

using DeviceInfoTest = BoardTest;

TEST_F(DeviceInfoTest, ReportsTheCatalogueRowOfEachModel) {
  struct Row {
    UInt16 productID;
    const char* name;
    UInt8 dioBytes;
    UInt8 counters;
  };
  // In discovery order, so that row i is entry i.
  const Row rows[] = {
      {kTavro, "Tavro", 4, 3},   {kMirsk, "Mirsk", 0, 0},     {kQuelin, "Quelin", 4, 0},
      {kZephal, "Zephal", 0, 5}, {kBrodny, "Brodny", 2, 0},   {kPelvor, "Pelvor", 4, 0},
      {kStrell, "Strell", 4, 0}, {kVarnick, "Varnick", 4, 0}, {kDossel, "Dossel", 4, 0},
      {kFennow, "Fennow", 4, 0},
  };
  for (const Row& row : rows) plug(row.productID);
  ASSERT_EQ(queryDevices(), 10);

  for (SInt8 index = 0; index < 10; ++index) {
    const Row& row = rows[index];
    SCOPED_TRACE(row.name);
    UInt16 productID = 0;
    std::array<char, 16> name{};
    UInt8 dioBytes = 0xFF, counters = 0xFF;
    ASSERT_EQ(queryDeviceInfo(index, &productID, name.size(), name.data(), &dioBytes, &counters),
              0);
    EXPECT_EQ(productID, row.productID);
    EXPECT_STREQ(name.data(), row.name);
    EXPECT_EQ(dioBytes, row.dioBytes);
    EXPECT_EQ(counters, row.counters);
  }
}

// The name is copied as strncpy copies: nameSize bytes exactly, zero-padded,
// unterminated when it does not fit.
TEST_F(DeviceInfoTest, NameBytesFollowTheBoundedCopy) {
  plug(kVarnick);
  ASSERT_EQ(queryDevices(), 1);
  struct Case {
    UInt16 nameSize;
    std::string expected;  // the bytes written; the rest of the buffer is untouched
  };
  const Case cases[] = {
      {0, ""},
      {1, "V"},
      {7, "Varnick"},
      {8, std::string("Varnick\0", 8)},
      {12, std::string("Varnick\0\0\0\0\0", 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nameSize);
    std::array<char, 16> name;
    name.fill('#');
    UInt8 dioBytes = 0;
    ASSERT_EQ(queryDeviceInfo(0, nullptr, c.nameSize, name.data(), &dioBytes, nullptr), 0);
    EXPECT_EQ(std::string(name.data(), c.nameSize), c.expected);
    EXPECT_EQ(std::string(name.data() + c.nameSize, name.size() - c.nameSize),
              std::string(name.size() - c.nameSize, '#'));
    EXPECT_EQ(dioBytes, 4);
  }
  // No name buffer at all when nameSize is 0.
  UInt8 counters = 0xFF;
  EXPECT_EQ(queryDeviceInfo(0, nullptr, 0, nullptr, nullptr, &counters), 0);
  EXPECT_EQ(counters, 0);
}

TEST_F(DeviceInfoTest, RejectedIndicesWriteNothing) {
  auto expectUntouched = [](SInt8 index, SInt8 expected) {
    SCOPED_TRACE(index);
    UInt16 productID = 0xBEEF;
    std::array<char, 8> name;
    name.fill('#');
    UInt8 dioBytes = 0xEE, counters = 0xDD;
    EXPECT_EQ(queryDeviceInfo(index, &productID, name.size(), name.data(), &dioBytes, &counters),
              expected);
    EXPECT_EQ(productID, 0xBEEF);
    EXPECT_EQ(std::string(name.data(), name.size()), std::string(8, '#'));
    EXPECT_EQ(dioBytes, 0xEE);
    EXPECT_EQ(counters, 0xDD);
  };
  // Before any board is recorded, every index is out of range.
  for (SInt8 index : {SInt8{-128}, SInt8{-1}, SInt8{0}, SInt8{31}, SInt8{127}}) {
    expectUntouched(index, ORM_BAD_DEVICE_INDEX);
  }

  const sim::BoardId board = plug(kTavro);
  plug(kZephal);
  ASSERT_EQ(queryDevices(), 2);
  expectUntouched(2, ORM_BAD_DEVICE_INDEX);
  expectUntouched(-1, ORM_BAD_DEVICE_INDEX);

  bus().unplug(board);
  UInt8 image[4];
  ASSERT_EQ(DIO_ReadAll(0, image), ORM_NOT_CONNECTED);  // the poll that sees it leave
  expectUntouched(0, ORM_NOT_CONNECTED);
}

}  // namespace
}  // namespace ormlink_test
