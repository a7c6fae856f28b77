// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Board names: where each recorded board is plugged (queryDeviceLocation),
// its serial number (queryDeviceSerial), and the order of boards of one
// model, which follows their locations.
#include <array>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "host/boards/programmed_board.h"

namespace ormlink_test {
namespace {

using BoardNamesTest = BoardTest;

// Checks the location and serial texts the library gives for recorded boards, and that boards of
// one model are indexed by location. Tests place boards on the simulated bus with plugAt, call
// queryDevices to record them, then read the texts back by index through locationAt and serialAt.
// An index is meaningful only after that queryDevices call.
std::string locationAt(SInt8 index) {
  std::array<char, ORM_LOCATION_SIZE> text{};
  EXPECT_EQ(queryDeviceLocation(index, text.size(), text.data()), ORM_SUCCESS);
  return text.data();
}

// Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value; the zeroed
// buffer keeps the result a valid string if the call fails.
std::string serialAt(SInt8 index) {
  std::array<char, ORM_SERIAL_SIZE> text{};
  EXPECT_EQ(queryDeviceSerial(index, text.size(), text.data()), ORM_SUCCESS);
  return text.data();
}

// Changes the bus only; the caller still has to run queryDevices before the board has an index.
sim::BoardId plugAt(UInt16 productID, const host::DeviceLocation& location,
                    const std::string& serial) {
  return sim::bus().plugAt(std::make_unique<boards::ProgrammedBoard>(kVendor, productID), location,
                           serial);
}

TEST_F(BoardNamesTest, BoardsOfOneModelAreRecordedInLocationOrderWhateverThePlugOrder) {
  struct Place {
    UInt16 productID;
    host::DeviceLocation location;
    const char* serial;
  };
  // Tavros first (the search order), then the Mirsk: each model in location order.
  const std::vector<Place> expected{{kTavro, {1, {2, 1}}, "T-21"},
                                    {kTavro, {1, {2, 3}}, ""},
                                    {kTavro, {1, {4}}, "T-4"},
                                    {kTavro, {2, {1}}, "T-B2"},
                                    {kMirsk, {1, {1}}, "M-1"}};
  // Indexes into expected: sorted, reversed and mixed. Port paths compare element by element, so
  // {2, 3} comes before {4}, and bus 1 comes before bus 2.
  const std::vector<std::vector<std::size_t>> plugOrders{
      {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 4, 0, 3, 1}};
  for (const auto& order : plugOrders) {
    SCOPED_TRACE(testing::PrintToString(order));
    // Without this the boards of the previous order would still be plugged and the count of 5
    // would fail.
    bus().reset();
    for (std::size_t i : order)
      plugAt(expected[i].productID, expected[i].location, expected[i].serial);
    ASSERT_EQ(queryDevices(), 5);
    for (SInt8 index = 0; index < 5; ++index) {
      const Place& place = expected[static_cast<std::size_t>(index)];
      EXPECT_EQ(productAt(index), place.productID);
      EXPECT_EQ(locationAt(index), host::locationName(place.location));
      EXPECT_EQ(serialAt(index), place.serial);
    }
  }
}

TEST_F(BoardNamesTest, ABoardPluggedBackAtItsPortKeepsItsIndexAndName) {
  const sim::BoardId first = plugAt(kTavro, {1, {1}}, "A1");
  plugAt(kTavro, {1, {2}}, "B2");
  ASSERT_EQ(queryDevices(), 2);
  EXPECT_EQ(locationAt(0), "1-1");
  bus().unplug(first);  // now plugged after the other
  plugAt(kTavro, {1, {1}}, "A1");
  // If plug order decided, B2 would now take index 0.
  ASSERT_EQ(queryDevices(), 2);
  EXPECT_EQ(locationAt(0), "1-1");
  EXPECT_EQ(serialAt(0), "A1");
  EXPECT_EQ(locationAt(1), "1-2");
  EXPECT_EQ(serialAt(1), "B2");
}

TEST_F(BoardNamesTest, TheCallsCheckTheIndexTheBoardAndTheOutput) {
  const sim::BoardId board = plugAt(kTavro, {3, {1, 12, 4}}, "SN-0042");
  ASSERT_EQ(queryDevices(), 1);
  using Call = SInt8 (*)(SInt8, UInt16, char*);
  struct Case {
    const char* what;
    Call call;
    std::string text;
  };
  for (const Case& c : {Case{"location", queryDeviceLocation, "3-1.12.4"},
                        Case{"serial", queryDeviceSerial, "SN-0042"}}) {
    SCOPED_TRACE(c.what);
    std::array<char, 64> out{};
    // One board is recorded, so 1 is the first index past the table's end.
    for (SInt8 index : {SInt8{-1}, SInt8{1}, SInt8{31}}) {
      EXPECT_EQ(c.call(index, out.size(), out.data()), ORM_BAD_DEVICE_INDEX);
    }
    EXPECT_EQ(c.call(0, out.size(), nullptr), ORM_NULL_POINTER);
    EXPECT_EQ(c.call(0, 0, out.data()), ORM_BAD_BUFFER);
    // One byte short of the text and its NUL: an empty text, never part of it.
    out.fill('x');
    // "3-1.12.4" has 8 characters, so size 8 is refused and 9 succeeds; "SN-0042" needs 8.
    EXPECT_EQ(c.call(0, static_cast<UInt16>(c.text.size()), out.data()), ORM_BAD_BUFFER);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(c.call(0, static_cast<UInt16>(c.text.size() + 1), out.data()), ORM_SUCCESS);
    EXPECT_EQ(std::string(out.data()), c.text);
  }
  // A departed board: the poll tells, the output is left alone.
  bus().unplug(board);
  // No queryDevices runs after the unplug, so index 0 is still recorded. The 8-byte buffer is also
  // too short for the location, which shows that the connection is checked before the size.
  for (Call call : {queryDeviceLocation, queryDeviceSerial}) {
    std::array<char, 8> out{'k', 'e', 'p', 't', '\0'};
    EXPECT_EQ(call(0, out.size(), out.data()), ORM_NOT_CONNECTED);
    EXPECT_STREQ(out.data(), "kept");
  }
}

TEST_F(BoardNamesTest, ABoardWithoutASerialNumberGivesAnEmptyOne) {
  plug(kBrodny);
  ASSERT_EQ(queryDevices(), 1);
  // Filled without a NUL so that an empty result proves the call wrote its terminator.
  std::array<char, 4> out{'x', 'x', 'x', 'x'};
  ASSERT_EQ(queryDeviceSerial(0, out.size(), out.data()), ORM_SUCCESS);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(locationAt(0), "1-1");
}

}  // namespace
}  // namespace ormlink_test
