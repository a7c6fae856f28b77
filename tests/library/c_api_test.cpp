// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The public header as a C program sees it.
#include <string>

#include "board_fixture.h"
#include "c_api_probe.h"

namespace ormlink_test {
namespace {

using CApiTest = BoardTest;

TEST_F(CApiTest, EveryCallWorksFromC) {
  plug(kTavro);
  CApiResults r;
  runEveryCallFromC(&r);
  EXPECT_EQ(r.found, 1);
  EXPECT_EQ(r.numDevices, 1);
  EXPECT_FALSE(gDevFound);
  EXPECT_EQ(r.info, 0);
  EXPECT_EQ(r.productID, kTavro);
  EXPECT_EQ(std::string(r.name, sizeof r.name), std::string("Tavro\0\0\0", 8));
  EXPECT_EQ(r.dioBytes, 4);
  EXPECT_EQ(r.counters, 3);
  for (SInt8 status : {r.config, r.writeAll, r.write1, r.write8, r.readAll, r.read1, r.read8,
                       r.mode, r.modeLoad, r.read}) {
    EXPECT_EQ(status, 0);
  }
  // Every byte is an output, so the lines read back what was written.
  EXPECT_EQ(r.image[0], 0x13);
  EXPECT_EQ(r.image[1], 0x34);
  EXPECT_EQ(r.image[2], 0x56);
  EXPECT_EQ(r.image[3], 0xC3);
  EXPECT_TRUE(r.line);  // bit 1 of 0x13
  EXPECT_EQ(r.byte, 0x56);
  EXPECT_EQ(r.badIndex, ORM_BAD_DEVICE_INDEX);
}

// Every version's additions compile from C under the #if an application
// writes (the probe's build fails otherwise) and hold their values.
TEST(CApiVersion, EachVersionsAdditionsAreThereFromC) {
  EXPECT_EQ(apiVersionProbe(), ORMLINK_API_VERSION);
}

}  // namespace
}  // namespace ormlink_test
