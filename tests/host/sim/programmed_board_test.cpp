// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The programmed board model: request shapes, the digital line model and the
// counter requests.
#include <vector>

#include "common/board_models.h"
#include "tests/host/sim/sim_test_support.h"

namespace {

using boards::ProgrammedBoard;
using boards::SetupPacket;

// Passes value and index through unchanged. The counter requests carry their parameters there and,
// except for the read, have no data bytes.
boards::ControlReply send(ProgrammedBoard& board, std::uint8_t type, std::uint8_t request,
                          std::uint16_t value, std::uint16_t index,
                          std::vector<std::uint8_t>& data) {
  return board.control(
      SetupPacket{type, request, value, index, static_cast<std::uint16_t>(data.size())}, data);
}

// The board-model table sizes each programmed board; an unknown product has
// neither lines nor counters.
TEST(ProductCatalogueTest, SizesAndUnknownIDs) {
  struct Case {
    std::uint16_t id;
    std::uint8_t dio;
    std::uint8_t blocks;
  };
  for (const auto& c : {Case{0x8001, 4, 3}, Case{0x8016, 4, 0}, Case{0x8020, 0, 5},
                        Case{0x8030, 2, 0}, Case{0xC001, 0, 0}}) {
    SCOPED_TRACE(c.id);
    const models::ModelRow* info = models::findProgrammed(c.id);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->dioBytes, c.dio);
    EXPECT_EQ(info->counterBlocks, c.blocks);
    // The table row and a board built from the same product must agree, so both are checked
    // against the expected sizes.
    const ProgrammedBoard board(0x1234, c.id);
    EXPECT_EQ(board.dio().bytes(), c.dio);
    EXPECT_EQ(board.counterBlocks(), c.blocks);
  }
  EXPECT_EQ(models::catalogueOrder().size(), 10u);
  EXPECT_EQ(models::findProgrammed(0x0001), nullptr);
  const ProgrammedBoard unknown(0x1234, 0x0001);
  EXPECT_EQ(unknown.dio().bytes(), 0u);
  EXPECT_EQ(unknown.counterBlocks(), 0u);
  // A raw product ID maps to its programmed one by setting the top bit: 0x4001 becomes 0xC001.
  EXPECT_EQ(models::programmedProductIDOf(0x4001), 0xC001);
}

TEST(ProgrammedBoardTest, RequestShapesAcceptedAndStalled) {
  struct Case {
    const char* name;
    std::uint16_t product;
    std::uint8_t type;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t length;
    bool accepted;
  };
  // A digital write or read must be as long as the board has digital bytes, and a configuration
  // one byte longer for the output mask. Counter requests have the block in the low byte of value
  // and the counter or control word in the high byte: 0xB604 is control word 0xB6 for block 4.
  // Blocks and counters are numbered from 0, so block 3 is out of range on a board with three.
  const Case cases[] = {
      {"write 4 bytes", 0x8001, 0x40, 0x10, 0, 4, true},
      {"write 3 bytes", 0x8001, 0x40, 0x10, 0, 3, false},
      {"write as IN", 0x8001, 0xC0, 0x10, 0, 4, false},
      {"read 2 bytes on Brodny", 0x8030, 0xC0, 0x11, 0, 2, true},
      {"read 4 bytes on Brodny", 0x8030, 0xC0, 0x11, 0, 4, false},
      {"config 5 bytes", 0x8001, 0x40, 0x12, 1, 5, true},
      {"config 3 bytes on Brodny", 0x8030, 0x40, 0x12, 0, 3, true},
      {"config 4 bytes", 0x8001, 0x40, 0x12, 0, 4, false},
      {"config tristate 2", 0x8001, 0x40, 0x12, 2, 5, false},
      {"digital on Zephal", 0x8020, 0xC0, 0x11, 0, 0, false},
      {"counter read", 0x8001, 0xC0, 0x20, 0x0202, 2, true},
      {"counter read of block 3", 0x8001, 0xC0, 0x20, 0x0003, 2, false},
      {"counter read of counter 3", 0x8001, 0xC0, 0x20, 0x0300, 2, false},
      {"counter read of 1 byte", 0x8001, 0xC0, 0x20, 0x0000, 1, false},
      {"mode on Zephal block 4", 0x8020, 0x40, 0x21, 0xB604, 0, true},
      {"mode on Zephal block 5", 0x8020, 0x40, 0x21, 0xB605, 0, false},
      {"mode with data", 0x8001, 0x40, 0x21, 0x3000, 1, false},
      {"mode load", 0x8001, 0x40, 0x23, 0x7400, 0, true},
      {"read-back command", 0x8001, 0x40, 0x21, 0xC200, 0, false},
      {"BCD counting", 0x8001, 0x40, 0x21, 0x3100, 0, false},
      {"counter on Quelin", 0x8010, 0x40, 0x21, 0x3000, 0, false},
      {"unknown request", 0x8001, 0x40, 0x22, 0x3000, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgrammedBoard board(0xFFF0, c.product);
    std::vector<std::uint8_t> data(c.length, 0);
    const auto reply = send(board, c.type, c.request, c.value, 0, data);
    EXPECT_EQ(reply.stall, !c.accepted);
    // An accepted request reports its full length and a stalled one 0, with nothing in between.
    EXPECT_EQ(reply.length, c.accepted ? c.length : 0u);
  }
}

TEST(ProgrammedBoardTest, ReadGivesLatchesOfOutputBytesAndLevelsOfInputBytes) {
  ProgrammedBoard board(0xFFF0, 0x8001);
  const std::vector<std::uint8_t> levels{0xA1, 0xA2, 0xA3, 0xA4};
  board.dio().setInputLevels(levels);
  board.dio().setInputLine(31, false);  // byte 3 bit 7

  struct Case {
    const char* name;
    // Bit n makes byte n an output: 0x05 has bits 0 and 2 set, so those two bytes read their
    // latches and the others their input levels.
    std::uint8_t mask;
    bool tristate;
    std::vector<std::uint8_t> expected;
  };
  const Case cases[] = {
      {"power-up state read before any config", 0x00, false, {0xA1, 0xA2, 0xA3, 0x24}},
      {"bytes 0 and 2 outputs", 0x05, false, {0x10, 0xA2, 0x30, 0x24}},
      {"all outputs", 0x0F, false, {0x10, 0x20, 0x30, 0x40}},
      {"tristate releases every line", 0x0F, true, {0xA1, 0xA2, 0xA3, 0x24}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one board, and the first sends no configuration in order to see the power-up
    // state. It has to stay first, because any configuration sent before it would change what it
    // reads.
    if (c.mask != 0 || c.tristate) {
      // Four latch bytes, then the mask. With value 1 in the request every line is released, so
      // the read shows input levels whatever the mask says.
      std::vector<std::uint8_t> config{0x10, 0x20, 0x30, 0x40, c.mask};
      ASSERT_FALSE(send(board, 0x40, 0x12, c.tristate ? 1 : 0, 0, config).stall);
    }
    std::vector<std::uint8_t> read(4);
    ASSERT_FALSE(send(board, 0xC0, 0x11, 0, 0, read).stall);
    EXPECT_EQ(read, c.expected);
  }

  // Makes all bytes outputs again after the tristate case; otherwise the read below would give
  // input levels instead of the latches.
  std::vector<std::uint8_t> config{0, 0, 0, 0, 0x0F};
  send(board, 0x40, 0x12, 0, 0, config);
  std::vector<std::uint8_t> latches{1, 2, 3, 4};
  ASSERT_FALSE(send(board, 0x40, 0x10, 0, 0, latches).stall);
  std::vector<std::uint8_t> read(4);
  send(board, 0xC0, 0x11, 0, 0, read);
  EXPECT_EQ(read, latches);
}

TEST(ProgrammedBoardTest, CounterRequestsLoadAndReadLowByteFirst) {
  ProgrammedBoard board(0xFFF0, 0x8001);
  std::vector<std::uint8_t> none;
  // Block 2, counter 1, mode 0, count 0x1234.
  ASSERT_FALSE(send(board, 0x40, 0x23, 0x7002, 0x1234, none).stall);
  EXPECT_EQ(board.counterBlock(2).mode(1), 0);
  // The counters run at one clock per microsecond here, so 0x1234 is loaded and then counted down
  // to 0x1232, which is read as 0x32, 0x12.
  board.advanceTime(std::chrono::microseconds(3));  // load clock + 2
  std::vector<std::uint8_t> count(2);
  ASSERT_FALSE(send(board, 0xC0, 0x20, 0x0102, 0, count).stall);
  EXPECT_EQ(count, (std::vector<std::uint8_t>{0x32, 0x12}));

  // A latch command (0x21, read/load 0) freezes what the next read gives.
  ASSERT_FALSE(send(board, 0x40, 0x21, 0x4002, 0, none).stall);
  // The counter goes on under the latch: 0x1232 - 0x30 = 0x1202. The first read still gives the
  // held 0x1232 and ends the latch, and the second gives the running count.
  board.advanceTime(std::chrono::microseconds(0x30));
  send(board, 0xC0, 0x20, 0x0102, 0, count);
  EXPECT_EQ(count, (std::vector<std::uint8_t>{0x32, 0x12}));
  send(board, 0xC0, 0x20, 0x0102, 0, count);
  EXPECT_EQ(count, (std::vector<std::uint8_t>{0x02, 0x12}));

  // 0x21 sets the mode only: the counter waits for a count.
  ASSERT_FALSE(send(board, 0x40, 0x21, 0xB600, 0, none).stall);
  // The high byte 0xB6 selects counter 2 with mode 3, whose OUT is high even before a count is
  // written.
  EXPECT_EQ(board.counterBlock(0).mode(2), 3);
  EXPECT_TRUE(board.counterBlock(0).output(2));
}

// Signals that change on their own: a square wave on an input line flips it
// every half period of board time (an output byte shows its latch instead),
// and the counters count at the board's clock rate, fractions carried over.
TEST(ProgrammedBoardTest, SquareWaveInputsAndCounterClockRate) {
  ProgrammedBoard board(0xFFF0, 0x8001);
  board.dio().setSquareWave(9, std::chrono::microseconds(1000));
  // Reads the line as a host would, through the digital read. No configuration has been sent, so
  // the byte is still an input and shows the wave.
  const auto line9 = [&board] {
    std::vector<std::uint8_t> read(4);
    send(board, 0xC0, 0x11, 0, 0, read);
    return (read[1] >> 1) & 1u;
  };
  EXPECT_EQ(line9(), 0u);
  board.advanceTime(std::chrono::microseconds(499));
  EXPECT_EQ(line9(), 0u);
  // Completes the first 500 us; the 499 us of the step before must have been remembered for the
  // flip to come now.
  board.advanceTime(std::chrono::microseconds(1));
  EXPECT_EQ(line9(), 1u);
  // The flips at 1000 and 1500 us cancel out. The next step covers those at 2000, 2500 and 3000
  // us, an odd number, so the line ends up low.
  board.advanceTime(std::chrono::microseconds(1000));  // two flips in one step
  EXPECT_EQ(line9(), 1u);
  board.advanceTime(std::chrono::microseconds(1500));  // three
  EXPECT_EQ(line9(), 0u);
  board.dio().setSquareWave(9, std::chrono::microseconds(0));
  board.advanceTime(std::chrono::microseconds(5000));
  EXPECT_EQ(line9(), 0u);
  EXPECT_THROW(board.dio().setSquareWave(32, std::chrono::microseconds(10)), std::out_of_range);

  // 3 kHz: 3 clocks in 1000 us, in steps of 1 us (a third of a clock each).
  board.setCounterClockHz(3000);
  std::vector<std::uint8_t> none;
  // The count 0 stands for 65536, so the load clock shows 0 and the counting goes on at 0xFFFF.
  ASSERT_FALSE(send(board, 0x40, 0x23, 0x3000, 0, none).stall);  // block 0, counter 0, mode 0
  // At 3000 Hz one microsecond is only 0.003 of a clock. If the fraction were dropped at each
  // call, no clock would ever come; carried over, the 1000 calls make 3.
  for (int i = 0; i < 1000; ++i) board.advanceTime(std::chrono::microseconds(1));
  EXPECT_EQ(board.counterBlock(0).count(0), static_cast<std::uint16_t>(0x10000 - 2));  // 1 loads
  board.setCounterClockHz(0);
  // At 3000 Hz this time would bring 300 clocks; at 0 Hz the count must stay as it was.
  board.advanceTime(std::chrono::microseconds(100000));
  EXPECT_EQ(board.counterBlock(0).count(0), static_cast<std::uint16_t>(0x10000 - 2));
}

// Adds nothing to the bus fixture; it only gives these tests a suite name of their own.
class ProgrammedOnBusTest : public simtest::SimBusTest {};

TEST_F(ProgrammedOnBusTest, CountersCountOnTheBusClock) {
  const auto id = bus().plugProgrammed(simtest::kVendor, 0x8020);
  std::vector<std::uint8_t> none;
  // The model is reached inside the callback. A failed ASSERT there leaves only the callback, not
  // the test.
  bus().withModel<ProgrammedBoard>(id, [&](ProgrammedBoard& board) {
    ASSERT_FALSE(send(board, 0x40, 0x23, 0x3004, 5000, none).stall);  // block 4, counter 0, mode 0
  });
  // The 2 ms are 2000 clocks: one loads the count and 1999 count down, which leaves 3001.
  bus().advance(sim::Millis(2));
  EXPECT_EQ(bus().withModel<ProgrammedBoard>(
                id, [](auto& board) { return board.counterBlock(4).count(0); }),
            5000 - 1999);
  // The sleep moves the bus clock on, so the remaining 3001 clocks pass. OUT rises at 0 and stays
  // high in mode 0 although the count wraps many times after that.
  host::sleepSeconds(1);
  EXPECT_TRUE(bus().withModel<ProgrammedBoard>(
      id, [](auto& board) { return board.counterBlock(4).output(0); }));
}

}  // namespace
