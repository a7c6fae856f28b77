// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Counter calls: the order of their checks, their requests byte for byte,
// the count's byte order, and the status they make of a failed request.
#include <vector>

#include "board_fixture.h"

namespace ormlink_test {
namespace {

// Tests the three counter calls for argument checks, request layout and failure status.
// callCounter gives them one signature, so a single table of cases can run against each call. The
// tests compare the returned status with the requests the simulated board recorded, which also
// shows when a call was refused before anything was sent.
enum class Call { mode, modeLoad, read };
constexpr Call kAllCalls[] = {Call::mode, Call::modeLoad, Call::read};

const char* nameOf(Call call) {
  switch (call) {
    case Call::mode:
      return "CTR_8254Mode";
    case Call::modeLoad:
      return "CTR_8254ModeLoad";
    case Call::read:
      return "CTR_8254Read";
  }
  return "?";
}

// Mode 2 and count 100 are fixed fillers, and the count read is dropped: callers look only at the
// status and the requests sent.
SInt8 callCounter(Call call, SInt8 index, UInt8 block, UInt8 counter) {
  UInt16 count = 0;
  switch (call) {
    case Call::mode:
      return CTR_8254Mode(index, block, counter, 2);
    case Call::modeLoad:
      return CTR_8254ModeLoad(index, block, counter, 2, 100);
    case Call::read:
      return CTR_8254Read(index, block, counter, &count);
  }
  return 0;
}

using CounterTest = BoardTest;

TEST_F(CounterTest, EveryCallChecksInOrder) {
  // Discovery order gives: 0 Tavro (3 blocks), 1 Quelin (none), 2 Zephal (5), 3 Brodny.
  std::vector<sim::BoardId> boards;
  // Plugged in the reverse of discovery order, so boards[0] is the Brodny that ends up at index 3.
  for (UInt16 id : {kBrodny, kZephal, kQuelin, kTavro}) boards.push_back(plug(id));
  ASSERT_EQ(queryDevices(), 4);
  bus().unplug(boards[0]);
  ASSERT_EQ(DIO_ReadAll(3, std::vector<UInt8>(2).data()), ORM_NOT_CONNECTED);

  struct Case {
    SInt8 index;
    UInt8 block;
    UInt8 counter;
    SInt8 expected;
  };
  // Rows with several faults fix the order of checks: index, connection, counter support, block,
  // counter. For example {3, 9, 9} reports the missing board, and {0, 3, 3} reports the block
  // although counter 3 is bad too.
  const Case cases[] = {
      {-1, 0, 0, ORM_BAD_DEVICE_INDEX}, {4, 0, 0, ORM_BAD_DEVICE_INDEX},
      {3, 9, 9, ORM_NOT_CONNECTED},     {1, 9, 9, ORM_NOT_SUPPORTED},
      {0, 3, 0, ORM_BAD_BLOCK_INDEX},   {0, 3, 3, ORM_BAD_BLOCK_INDEX},
      {2, 5, 0, ORM_BAD_BLOCK_INDEX},   {0, 0, 3, ORM_BAD_COUNTER_INDEX},
      {0, 2, 2, ORM_SUCCESS},           {2, 4, 0, ORM_SUCCESS},
  };
  for (Call call : kAllCalls) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << nameOf(call) << " index " << int(c.index) << " block "
                                      << int(c.block) << " counter " << int(c.counter));
      // Summed over all the boards, so a request sent to the wrong one would be caught as well.
      std::size_t before = 0;
      for (sim::BoardId board : boards) before += requests(board).size();
      EXPECT_EQ(callCounter(call, c.index, c.block, c.counter), c.expected);
      std::size_t after = 0;
      for (sim::BoardId board : boards) after += requests(board).size();
      EXPECT_EQ(after - before, c.expected == ORM_SUCCESS ? 1U : 0U);
    }
  }
}

TEST_F(CounterTest, RequestsOnTheWire) {
  const sim::BoardId board = plugScripted(kZephal, {0x34, 0x12});
  ASSERT_EQ(queryDevices(), 1);
  UInt16 count = 0;
  ASSERT_EQ(CTR_8254Mode(0, 1, 2, 3), 0);
  ASSERT_EQ(CTR_8254ModeLoad(0, 1, 2, 3, 0x1234), 0);
  ASSERT_EQ(CTR_8254Read(0, 0, 1, &count), 0);
  EXPECT_EQ(count, 0x1234);  // received low byte first, on any host

  ASSERT_EQ(requests(board).size(), 3U);
  // wValue holds the control word in its high byte and the block in its low byte: 0xB6 is counter
  // 2, low-then-high access and mode 3, and 01 is block 1.
  EXPECT_EQ(setupOf(requests(board)[0]), (RequestSetup{0x40, 0x21, 0xB601, 0, 0}));
  // The load count travels in wIndex, so there is no data stage.
  EXPECT_EQ(setupOf(requests(board)[1]), (RequestSetup{0x40, 0x23, 0xB601, 0x1234, 0}));
  // A read puts the plain counter number in the high byte, here counter 1 of block 0, and asks for
  // two bytes.
  EXPECT_EQ(setupOf(requests(board)[2]), (RequestSetup{0xC0, 0x20, 0x0100, 0, 2}));
  EXPECT_TRUE(requests(board)[0].data.empty());
  EXPECT_TRUE(requests(board)[1].data.empty());
}

TEST_F(CounterTest, ControlWordCarriesCounterAccessAndMode) {
  const sim::BoardId board = plugScripted(kZephal, {});
  ASSERT_EQ(queryDevices(), 1);
  struct Case {
    UInt8 counter;
    UInt8 mode;
    UInt8 word;
  };
  // The word is counter << 6 | 0x30 | (mode & 7) << 1, so counter 2 with mode 5 gives 0x80 + 0x30
  // + 0x0A = 0xBA. Unmasked, mode 32 would shift to 0x40 and select counter 1.
  const Case cases[] = {
      {0, 0, 0x30},
      {0, 3, 0x36},
      {1, 2, 0x74},
      {2, 3, 0xB6},
      {2, 5, 0xBA},
      // Only the mode field's three bits of mode reach the word: an
      // out-of-range mode never selects another counter.
      {0, 32, 0x30},
      {1, 0x47, 0x7E},
      {2, 0xFF, 0xBE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "counter " << int(c.counter) << " mode " << int(c.mode));
    bus().clearRequests(board);
    ASSERT_EQ(CTR_8254Mode(0, 4, c.counter, c.mode), 0);
    ASSERT_EQ(CTR_8254ModeLoad(0, 4, c.counter, c.mode, 7), 0);
    ASSERT_EQ(requests(board).size(), 2U);
    for (const auto& record : requests(board)) {
      EXPECT_EQ(record.setup.wValue, (c.word << 8) | 4);
    }
  }
}

// A failed request gives the low byte of the host's status as a signed
// number; a status whose low byte is 0 still reads as a failure.
TEST_F(CounterTest, FailedRequestGivesTheStatusLowByte) {
  const sim::BoardId board = plug(kTavro);
  ASSERT_EQ(queryDevices(), 1);
  struct Case {
    host::IOReturn status;
    SInt8 expected;
  };
  // Low bytes from 0x80 up turn negative: 0xED is 237 - 256 = -19. A low byte of 0 would read as
  // success, hence the separate code in the last two rows.
  const Case cases[] = {
      {host::kIOReturnNotResponding, -19},  // 0x...ED
      {host::kIOUSBPipeStalled, 79},        // 0x...4F
      {host::kIOReturnNoDevice, -64},       // 0x...C0
      {host::ioReturn(0xE0000280), -128},   // 0x...80
      {host::ioReturn(0xE0000200), ORM_REQUEST_FAILED},
      {host::ioReturn(0x00000100), ORM_REQUEST_FAILED},
  };
  for (Call call : kAllCalls) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << nameOf(call) << " status " << std::hex << c.status);
      // The fault covers a single request, so it is armed again before each call.
      failNextRequest(board, c.status);
      EXPECT_EQ(callCounter(call, 0, 0, 0), c.expected);
    }
  }
}

TEST_F(CounterTest, PendingDepartureRefusesBeforeSending) {
  const sim::BoardId board = plug(kTavro);
  ASSERT_EQ(queryDevices(), 1);
  // queryDevices is not run again, so the entry still exists and the call must notice the
  // departure itself.
  bus().unplug(board);
  for (Call call : kAllCalls)
    EXPECT_EQ(callCounter(call, 0, 0, 0), ORM_NOT_CONNECTED) << nameOf(call);
  EXPECT_EQ(requests(board).size(), 0U);
}

}  // namespace
}  // namespace ormlink_test
