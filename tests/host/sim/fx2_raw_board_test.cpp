// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The raw FX2 model: firmware-load requests, RAM and CPUCS, renumeration.
#include "host/boards/fx2_raw_board.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/boards/programmed_board.h"

namespace {

using boards::Fx2RawBoard;
using boards::SetupPacket;

// Puts the address in the value field and takes the length from the buffer, which holds the bytes
// to write or receives the bytes read. The request defaults to the firmware load, 0xA0.
boards::ControlReply send(Fx2RawBoard& board, std::uint8_t type, std::uint16_t address,
                          std::vector<std::uint8_t>& data, std::uint8_t request = 0xA0) {
  return board.control(
      SetupPacket{type, request, address, 0, static_cast<std::uint16_t>(data.size())}, data);
}

TEST(Fx2RawBoardTest, FirmwareLoadReachesOnlyRamAndCpucs) {
  struct Case {
    const char* name;
    std::uint8_t type;
    std::uint8_t request;
    std::uint16_t address;
    std::uint16_t length;
    bool stalls;
  };
  // The accepted ranges are 0x0000 to 0x3FFF, 0xE000 to 0xE1FF and the single byte at 0xE600. A
  // transfer must fit in one of them: 16 bytes at 0x3FF0 end at 0x3FFF, while at 0x3FF8 they would
  // reach 0x4007. An empty transfer still has its address checked.
  const Case cases[] = {
      {"write at 0", 0x40, 0xA0, 0x0000, 16, false},
      {"write ending at RAM top", 0x40, 0xA0, 0x3FF0, 16, false},
      {"write crossing out of RAM", 0x40, 0xA0, 0x3FF8, 16, true},
      {"write above RAM", 0x40, 0xA0, 0x4000, 1, true},
      {"write in high RAM", 0x40, 0xA0, 0xE000, 16, false},
      {"write crossing out of high RAM", 0x40, 0xA0, 0xE1F8, 16, true},
      {"write spanning into CPUCS", 0x40, 0xA0, 0xE5FF, 2, true},
      {"two bytes at CPUCS", 0x40, 0xA0, 0xE600, 2, true},
      {"empty write above RAM", 0x40, 0xA0, 0x4000, 0, true},
      {"empty write in RAM", 0x40, 0xA0, 0x0010, 0, false},
      {"read of RAM", 0xC0, 0xA0, 0x1000, 64, false},
      {"read of CPUCS", 0xC0, 0xA0, 0xE600, 1, false},
      {"read outside", 0xC0, 0xA0, 0x8000, 1, true},
      {"class request type", 0x20, 0xA0, 0x0000, 1, true},
      {"other vendor request", 0x40, 0xA1, 0x0000, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fx2RawBoard board(0xFFF0, 0x0001);
    std::vector<std::uint8_t> data(c.length, 0x5A);
    const auto reply = send(board, c.type, c.address, data, c.request);
    EXPECT_EQ(reply.stall, c.stalls);
    EXPECT_EQ(reply.length, c.stalls ? 0u : c.length);
    // A stalled write must leave no marker byte in either RAM, not even the part that would have
    // fitted, such as the first 8 bytes of the write at 0x3FF8.
    if (c.stalls && c.type == 0x40) {
      EXPECT_EQ(std::count(board.mainRam().begin(), board.mainRam().end(), 0x5A), 0);
      EXPECT_EQ(std::count(board.highRam().begin(), board.highRam().end(), 0x5A), 0);
    }
  }
}

TEST(Fx2RawBoardTest, WrittenBytesReadBackAndShowInTheImage) {
  Fx2RawBoard board(0xFFF0, 0x0001);
  std::vector<std::uint8_t> code{0x02, 0x01, 0x00, 0xE4};
  std::vector<std::uint8_t> high{0xAB};
  // The four bytes fill main RAM up to its last address, 0x3FFF, and the single byte goes to the
  // last address of high RAM.
  ASSERT_FALSE(send(board, 0x40, 0x3FFC, code).stall);
  ASSERT_FALSE(send(board, 0x40, 0xE1FF, high).stall);
  std::vector<std::uint8_t> back(4);
  ASSERT_FALSE(send(board, 0xC0, 0x3FFC, back).stall);
  EXPECT_EQ(back, code);
  EXPECT_TRUE(std::equal(code.begin(), code.end(), board.mainRam().begin() + 0x3FFC));
  // The main image is indexed by address, but the high one from 0xE000, so 0xE1FF is at 0x1FF.
  EXPECT_EQ(board.highRam()[0x1FF], 0xAB);
}

TEST(Fx2RawBoardTest, ReleasingAHeldCpuStartsTheFirmware) {
  Fx2RawBoard board(0xFFF0, 0x0020);
  std::vector<std::uint8_t> run{0};
  std::vector<std::uint8_t> hold{1};
  // Only the change from 1 to 0 starts the firmware, so a loader must write the hold first, even
  // on a fresh board.
  ASSERT_FALSE(send(board, 0x40, 0xE600, run).stall);
  EXPECT_FALSE(board.renumerationPending()) << "0 without a hold before it starts nothing";
  ASSERT_FALSE(send(board, 0x40, 0xE600, hold).stall);
  std::vector<std::uint8_t> cpucs(1);
  send(board, 0xC0, 0xE600, cpucs);
  EXPECT_EQ(cpucs[0], 1);
  EXPECT_FALSE(board.renumerationPending());
  ASSERT_FALSE(send(board, 0x40, 0xE600, run).stall);
  EXPECT_TRUE(board.renumerationPending());
  // As soon as renumeration is pending the raw board refuses requests, even a RAM read that would
  // have been accepted before.
  EXPECT_TRUE(send(board, 0xC0, 0x0000, cpucs).stall) << "the raw device is gone";

  // The vendor is kept and the product gets its top bit set: 0x0020 becomes 0x8020.
  auto programmed = board.renumerate();
  ASSERT_NE(programmed, nullptr);
  EXPECT_EQ(programmed->identity().vendorID, 0xFFF0);
  EXPECT_EQ(programmed->identity().productID, 0x8020);
  // The result comes as a base type, so the cast checks that it really is a programmed board
  // before its sizes are read: five counter blocks and no digital bytes for this product.
  auto* sized = dynamic_cast<boards::ProgrammedBoard*>(programmed.get());
  ASSERT_NE(sized, nullptr);
  EXPECT_EQ(sized->counterBlocks(), 5u);
  EXPECT_EQ(sized->dio().bytes(), 0u);
}

}  // namespace
