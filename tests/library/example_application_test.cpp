// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// An application's view of the library, as an example for application
// authors: it uses only the calls of <ormlink.h>, and the simulated
// bus (host/sim/sim_bus.h) to plug, drive and unplug virtual boards. Link
// such a program with ormlink_sim; ORM_VENDOR_ID comes with it, in
// common/vendor_id.h.
#include <gtest/gtest.h>
#include <ormlink.h>

#include <array>
#include <string>
#include <vector>

#include "common/vendor_id.h"
#include "host/boards/programmed_board.h"
#include "host/sim/sim_bus.h"

namespace {

struct Board {
  UInt16 productID;
  std::string name;
  UInt8 dioBytes;
  UInt8 counters;
};

// What queryDeviceInfo says about every entry of the table.
std::vector<Board> listBoards() {
  std::vector<Board> boards;
  for (SInt8 index = 0; index < static_cast<SInt8>(gNumDevices); ++index) {
    Board board{};
    std::array<char, 16> name{};
    if (queryDeviceInfo(index, &board.productID, name.size() - 1, name.data(), &board.dioBytes,
                        &board.counters) == ORM_SUCCESS) {
      board.name = name.data();
    }
    boards.push_back(board);
  }
  return boards;
}

TEST(ExampleApplication, FindsDrivesAndLosesBoards) {
  sim::Bus& bus = sim::bus();
  bus.reset();
  const UInt16 vendor = ORM_VENDOR_ID;
  bus.plugProgrammed(vendor, 0x8020);
  const sim::BoardId brodny = bus.plugProgrammed(vendor, 0x8030);
  const sim::BoardId tavro = bus.plugProgrammed(vendor, 0x8001, 1);
  bus.plugProgrammed(vendor, 0x8001, 2);  // a second Tavro, on another bus

  // Discovery lists the boards in product order: Tavro, Zephal, Brodny.
  ASSERT_EQ(queryDevices(), 4);
  const std::vector<Board> boards = listBoards();
  ASSERT_EQ(boards.size(), 4U);
  EXPECT_EQ(boards[0].name, "Tavro");
  EXPECT_EQ(boards[1].name, "Tavro");
  EXPECT_EQ(boards[2].name, "Zephal");
  EXPECT_EQ(boards[3].name, "Brodny");
  EXPECT_EQ(boards[0].dioBytes, 4);
  EXPECT_EQ(boards[2].counters, 5);
  const SInt8 firstTavro = 0, zephalIndex = 2, brodnyIndex = 3;

  // The first Tavro: every byte an output, then lines by word, byte and bit.
  std::array<UInt8, 4> initial{};
  ASSERT_EQ(dioConfig(firstTavro, false, 0x0F, initial.data()), ORM_SUCCESS);
  std::array<UInt8, 4> pattern{0x12, 0x34, 0x56, 0x78};
  ASSERT_EQ(DIO_WriteAll(firstTavro, pattern.data()), ORM_SUCCESS);
  bool high = true;
  ASSERT_EQ(DIO_Write1(firstTavro, 0, &high), ORM_SUCCESS);  // line 0: 0x12 -> 0x13
  UInt8 byte = 0xFF;
  ASSERT_EQ(DIO_Write8(firstTavro, 2, &byte), ORM_SUCCESS);
  std::array<UInt8, 4> lines{};
  ASSERT_EQ(DIO_ReadAll(firstTavro, lines.data()), ORM_SUCCESS);
  EXPECT_EQ(lines, (std::array<UInt8, 4>{0x13, 0x34, 0xFF, 0x78}));
  bool line = false;
  ASSERT_EQ(DIO_Read1(firstTavro, 10, &line), ORM_SUCCESS);  // bit 2 of 0x34
  EXPECT_TRUE(line);
  ASSERT_EQ(DIO_Read8(firstTavro, 3, &byte), ORM_SUCCESS);
  EXPECT_EQ(byte, 0x78);

  // The Brodny's lines are inputs: it reads what drives them.
  const std::array<std::uint8_t, 2> levels{0xA5, 0x0F};
  bus.withModel<boards::ProgrammedBoard>(brodny,
                                         [&](auto& model) { model.dio().setInputLevels(levels); });
  std::array<UInt8, 2> inputs{};
  ASSERT_EQ(DIO_ReadAll(brodnyIndex, inputs.data()), ORM_SUCCESS);
  EXPECT_EQ(inputs, levels);
  EXPECT_EQ(DIO_ReadAll(zephalIndex, inputs.data()), ORM_NOT_SUPPORTED);  // no digital lines

  // The Zephal's last counter block: counter 1 counts down from 50000 in
  // mode 0, one clock a microsecond; the first clock loads the count.
  ASSERT_EQ(CTR_8254ModeLoad(zephalIndex, 4, 1, 0, 50000), ORM_SUCCESS);
  bus.advance(std::chrono::milliseconds(10));
  UInt16 count = 0;
  ASSERT_EQ(CTR_8254Read(zephalIndex, 4, 1, &count), ORM_SUCCESS);
  EXPECT_EQ(count, 50000 - 9999);
  EXPECT_EQ(CTR_8254Mode(zephalIndex, 5, 0, 3), ORM_BAD_BLOCK_INDEX);

  // Unplugged, the first Tavro answers ORM_NOT_CONNECTED; the others go on.
  bus.unplug(tavro);
  EXPECT_EQ(DIO_ReadAll(firstTavro, lines.data()), ORM_NOT_CONNECTED);
  EXPECT_EQ(DIO_ReadAll(1, lines.data()), ORM_SUCCESS);
  EXPECT_EQ(CTR_8254Read(zephalIndex, 4, 1, &count), ORM_SUCCESS);
  EXPECT_EQ(gNumDevices, 4);
}

}  // namespace
