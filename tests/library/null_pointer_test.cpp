// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// A null data or output pointer is refused with ORM_NULL_POINTER before
// anything is polled or sent: the board sees no request, and a departure
// stays for the next call to report.
#include <functional>

#include "board_fixture.h"

namespace ormlink_test {
namespace {

using NullPointerTest = BoardTest;

TEST_F(NullPointerTest, EveryCallRefusesANullPointerBeforeSending) {
  struct Case {
    const char* name;
    std::function<SInt8()> call;
  };
  const Case cases[] = {
      {"DIO_ReadAll", [] { return DIO_ReadAll(0, nullptr); }},
      {"DIO_WriteAll", [] { return DIO_WriteAll(0, nullptr); }},
      {"DIO_Read1", [] { return DIO_Read1(0, 3, nullptr); }},
      {"DIO_Read8", [] { return DIO_Read8(0, 1, nullptr); }},
      {"DIO_Write1", [] { return DIO_Write1(0, 3, nullptr); }},
      {"DIO_Write8", [] { return DIO_Write8(0, 1, nullptr); }},
      {"dioConfig", [] { return dioConfig(0, false, 0x0F, nullptr); }},
      {"CTR_8254Read", [] { return CTR_8254Read(0, 0, 0, nullptr); }},
      {"queryDeviceInfo name",
       [] { return queryDeviceInfo(0, nullptr, 8, nullptr, nullptr, nullptr); }},
      {"queryDeviceLocation", [] { return queryDeviceLocation(0, ORM_LOCATION_SIZE, nullptr); }},
      {"queryDeviceSerial", [] { return queryDeviceSerial(0, ORM_SERIAL_SIZE, nullptr); }},
  };
  const sim::BoardId board = plug(kTavro);
  ASSERT_EQ(queryDevices(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bus().clearRequests(board);
    EXPECT_EQ(c.call(), ORM_NULL_POINTER);
    EXPECT_TRUE(requests(board).empty());
  }

  // Refused before the departure poll: the departure is still reported by
  // the next call that polls.
  bus().unplug(board);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), ORM_NULL_POINTER);
  }
  UInt8 image[4] = {};
  EXPECT_EQ(DIO_ReadAll(0, image), ORM_NOT_CONNECTED);
}

// queryDeviceInfo's outputs stay optional: a null name with nameSize 0 is
// no output, not a null pointer.
TEST_F(NullPointerTest, QueryDeviceInfoTakesNullOutputsItDoesNotWrite) {
  plug(kTavro);
  ASSERT_EQ(queryDevices(), 1);
  EXPECT_EQ(queryDeviceInfo(0, nullptr, 0, nullptr, nullptr, nullptr), ORM_SUCCESS);
}

}  // namespace
}  // namespace ormlink_test
