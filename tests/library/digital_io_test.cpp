// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Digital I/O calls: the order of their checks, their requests byte for byte,
// the read-modify-write of the single-item writes, and failed requests.
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "board_fixture.h"

namespace ormlink_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Call { readAll, writeAll, read1, read8, write1, write8, config };
constexpr Call kAllCalls[] = {Call::readAll, Call::writeAll, Call::read1, Call::read8,
                              Call::write1,  Call::write8,   Call::config};

const char* nameOf(Call call) {
  switch (call) {
    case Call::readAll:
      return "DIO_ReadAll";
    case Call::writeAll:
      return "DIO_WriteAll";
    case Call::read1:
      return "DIO_Read1";
    case Call::read8:
      return "DIO_Read8";
    case Call::write1:
      return "DIO_Write1";
    case Call::write8:
      return "DIO_Write8";
    case Call::config:
      return "dioConfig";
  }
  return "?";
}

// Makes the call with buffers large enough for any board; `item` is the bit
// or byte index of the single-item calls.
SInt8 callDio(Call call, SInt8 index, UInt8 item = 0) {
  std::array<UInt8, 255> image{};
  bool line = true;
  UInt8 byte = 0x5A;
  switch (call) {
    case Call::readAll:
      return DIO_ReadAll(index, image.data());
    case Call::writeAll:
      return DIO_WriteAll(index, image.data());
    case Call::read1:
      return DIO_Read1(index, item, &line);
    case Call::read8:
      return DIO_Read8(index, item, &byte);
    case Call::write1:
      return DIO_Write1(index, item, &line);
    case Call::write8:
      return DIO_Write8(index, item, &byte);
    case Call::config:
      return dioConfig(index, false, 0x01, image.data());
  }
  return 0;
}

class DigitalChecksTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // Discovery order gives: 0 Tavro, 1 Mirsk, 2 Quelin, 3 Zephal, 4 Brodny.
    for (UInt16 id : {kBrodny, kZephal, kQuelin, kMirsk, kTavro}) boards_.push_back(plug(id));
    ASSERT_EQ(queryDevices(), 5);
    bus().unplug(boards_[2]);
    ASSERT_EQ(DIO_ReadAll(2, std::array<UInt8, 4>{}.data()), ORM_NOT_CONNECTED);
  }
  std::size_t requestsSent() {
    std::size_t total = 0;
    for (sim::BoardId board : boards_) total += requests(board).size();
    return total;
  }
  std::vector<sim::BoardId> boards_;
};

TEST_F(DigitalChecksTest, EveryCallChecksInOrderBeforeSending) {
  struct Case {
    SInt8 index;
    UInt8 item;
    SInt8 expected;
  };
  const Case cases[] = {
      {-1, 0, ORM_BAD_DEVICE_INDEX},     {5, 0, ORM_BAD_DEVICE_INDEX},
      {-128, 255, ORM_BAD_DEVICE_INDEX},  // the index check comes before the range check
      {2, 255, ORM_NOT_CONNECTED},        // departed: before the range check
      {1, 0, ORM_NOT_SUPPORTED},          // Mirsk: no lines
      {3, 255, ORM_NOT_SUPPORTED},        // Zephal: no lines, before the range check
  };
  for (Call call : kAllCalls) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << nameOf(call) << " index " << int(c.index));
      EXPECT_EQ(callDio(call, c.index, c.item), c.expected);
    }
  }
  EXPECT_EQ(requestsSent(), 0U);
}

TEST_F(DigitalChecksTest, SingleItemCallsCheckTheirRange) {
  struct Case {
    SInt8 index;
    UInt8 bit;   // lines: last accepted, first refused = bit + 1
    UInt8 byte;  // bytes: likewise
  };
  const Case cases[] = {{0, 31, 3}, {4, 15, 1}};  // Tavro: 4 DIO bytes; Brodny: 2
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.index));
    for (Call call : {Call::read1, Call::write1}) {
      EXPECT_EQ(callDio(call, c.index, c.bit), ORM_SUCCESS) << nameOf(call);
      EXPECT_EQ(callDio(call, c.index, static_cast<UInt8>(c.bit + 1)), ORM_BAD_BIT_INDEX)
          << nameOf(call);
    }
    for (Call call : {Call::read8, Call::write8}) {
      EXPECT_EQ(callDio(call, c.index, c.byte), ORM_SUCCESS) << nameOf(call);
      EXPECT_EQ(callDio(call, c.index, static_cast<UInt8>(c.byte + 1)), ORM_BAD_BYTE_INDEX)
          << nameOf(call);
    }
  }
}

using DigitalRequestTest = BoardTest;

TEST_F(DigitalRequestTest, WholeImageRequestsOnTheWire) {
  const sim::BoardId board = plugScripted(kTavro, {0x11, 0x22, 0x33, 0x44});
  ASSERT_EQ(queryDevices(), 1);

  std::array<UInt8, 4> image{};
  ASSERT_EQ(DIO_ReadAll(0, image.data()), 0);
  EXPECT_EQ(image, (std::array<UInt8, 4>{0x11, 0x22, 0x33, 0x44}));
  std::array<UInt8, 4> out{0xA1, 0xB2, 0xC3, 0xD4};
  ASSERT_EQ(DIO_WriteAll(0, out.data()), 0);

  ASSERT_EQ(requests(board).size(), 2U);
  EXPECT_EQ(setupOf(requests(board)[0]), (RequestSetup{0xC0, 0x11, 0, 0, 4}));
  EXPECT_EQ(setupOf(requests(board)[1]), (RequestSetup{0x40, 0x10, 0, 0, 4}));
  EXPECT_EQ(requests(board)[1].data, (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
}

// A single-item write reads the whole image and writes it back changed in
// the one line or byte addressed.
TEST_F(DigitalRequestTest, SingleItemWritesRewriteTheImageReadJustBefore) {
  struct Case {
    const char* name;
    Bytes lines;  // what the board reads
    Call call;    // DIO_Write1 or DIO_Write8
    UInt8 item;   // line or byte index
    UInt8 value;  // the byte behind *data (for DIO_Write1: the boolean's byte)
    Bytes written;
  };
  const Case cases[] = {
      {"line 10 on", {0x00, 0x00, 0x00, 0x00}, Call::write1, 10, 1, {0x00, 0x04, 0x00, 0x00}},
      {"line 10 off", {0xFF, 0xFF, 0xFF, 0xFF}, Call::write1, 10, 0, {0xFF, 0xFB, 0xFF, 0xFF}},
      // Any nonzero byte is true.
      {"line 31 by byte 2",
       {0x01, 0x02, 0x03, 0x04},
       Call::write1,
       31,
       2,
       {0x01, 0x02, 0x03, 0x84}},
      {"byte 2", {0x11, 0x22, 0x33, 0x44}, Call::write8, 2, 0xAB, {0x11, 0x22, 0xAB, 0x44}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bus().reset();
    const sim::BoardId board = plugScripted(kTavro, c.lines);
    ASSERT_EQ(queryDevices(), 1);
    UInt8 value = c.value;
    bool line;
    std::memcpy(&line, &value, 1);
    ASSERT_EQ(c.call == Call::write1 ? DIO_Write1(0, c.item, &line) : DIO_Write8(0, c.item, &value),
              0);
    ASSERT_EQ(requests(board).size(), 2U);
    EXPECT_EQ(setupOf(requests(board)[0]), (RequestSetup{0xC0, 0x11, 0, 0, 4}));
    EXPECT_EQ(setupOf(requests(board)[1]), (RequestSetup{0x40, 0x10, 0, 0, 4}));
    EXPECT_EQ(requests(board)[1].data, c.written);
  }
}

TEST_F(DigitalRequestTest, SingleItemReadsPickTheirLineOrByte) {
  const sim::BoardId board = plugScripted(kTavro, {0x00, 0x04, 0x80, 0x00});
  ASSERT_EQ(queryDevices(), 1);
  struct Case {
    UInt8 bit;
    bool expected;
  };
  for (const Case& c :
       {Case{10, true}, Case{9, false}, Case{11, false}, Case{23, true}, Case{0, false}}) {
    bool line = !c.expected;
    ASSERT_EQ(DIO_Read1(0, c.bit, &line), 0);
    EXPECT_EQ(line, c.expected) << "line " << int(c.bit);
  }
  UInt8 byte = 0;
  ASSERT_EQ(DIO_Read8(0, 2, &byte), 0);
  EXPECT_EQ(byte, 0x80);
  for (const auto& record : requests(board)) {
    EXPECT_EQ(setupOf(record), (RequestSetup{0xC0, 0x11, 0, 0, 4}));  // reads only
  }
}

TEST_F(DigitalRequestTest, ConfigurationSendsLinesThenMask) {
  struct Case {
    UInt16 productID;
    bool tristate;
    RequestSetup setup;
    Bytes data;
  };
  const Case cases[] = {
      {kTavro, true, {0x40, 0x12, 1, 0, 5}, {0x01, 0x02, 0x03, 0x04, 0x0C}},
      {kFennow, false, {0x40, 0x12, 0, 0, 5}, {0x01, 0x02, 0x03, 0x04, 0x0C}},
      {kBrodny, false, {0x40, 0x12, 0, 0, 3}, {0x01, 0x02, 0x0C}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.productID);
    bus().reset();
    const sim::BoardId board = plug(c.productID);
    ASSERT_EQ(queryDevices(), 1);
    std::array<UInt8, 4> lines{0x01, 0x02, 0x03, 0x04};
    ASSERT_EQ(dioConfig(0, c.tristate, 0x0C, lines.data()), 0);
    ASSERT_EQ(requests(board).size(), 1U);
    EXPECT_EQ(setupOf(requests(board)[0]), c.setup);
    EXPECT_EQ(requests(board)[0].data, c.data);
  }
}

TEST_F(DigitalRequestTest, FailedRequestsGiveRequestFailed) {
  const sim::BoardId board = plugScripted(kTavro, {0xFF, 0xFF, 0xFF, 0xFF});
  ASSERT_EQ(queryDevices(), 1);
  // Whatever the host's status, including ones whose low byte is 0 or small.
  const host::IOReturn statuses[] = {host::kIOUSBPipeStalled, host::kIOReturnNotResponding,
                                     host::ioReturn(0xE0000100), 1};
  for (host::IOReturn status : statuses) {
    SCOPED_TRACE(status);
    for (Call call : {Call::readAll, Call::writeAll, Call::config, Call::read1, Call::read8,
                      Call::write1, Call::write8}) {
      failNextRequest(board, status);
      EXPECT_EQ(callDio(call, 0), ORM_REQUEST_FAILED) << nameOf(call);
    }
  }
}

TEST_F(DigitalRequestTest, FailedReadLeavesDataAloneAndWritesNothing) {
  const sim::BoardId board = plugScripted(kTavro, {0xFF, 0xFF, 0xFF, 0xFF});
  ASSERT_EQ(queryDevices(), 1);
  bool line = false;
  UInt8 byte = 0x5A;
  failNextRequest(board, host::kIOUSBPipeStalled);
  EXPECT_EQ(DIO_Read1(0, 3, &line), ORM_REQUEST_FAILED);
  failNextRequest(board, host::kIOUSBPipeStalled);
  EXPECT_EQ(DIO_Read8(0, 3, &byte), ORM_REQUEST_FAILED);
  EXPECT_FALSE(line);
  EXPECT_EQ(byte, 0x5A);

  failNextRequest(board, host::kIOUSBPipeStalled);
  EXPECT_EQ(DIO_Write1(0, 3, &line), ORM_REQUEST_FAILED);
  failNextRequest(board, host::kIOUSBPipeStalled);
  EXPECT_EQ(DIO_Write8(0, 3, &byte), ORM_REQUEST_FAILED);
  for (const auto& record : requests(board)) EXPECT_EQ(record.setup.bRequest, 0x11);
}

// The write half of a single-item write: its failure is the call's failure.
TEST_F(DigitalRequestTest, FailedWriteHalfFailsTheSingleItemWrite) {
  const host::IOReturn statuses[] = {host::kIOUSBPipeStalled, host::kIOReturnNotResponding,
                                     host::kIOReturnNoDevice, host::ioReturn(0xE0000100), 1};
  for (Call call : {Call::write1, Call::write8}) {
    for (host::IOReturn status : statuses) {
      SCOPED_TRACE(testing::Message() << nameOf(call) << " " << status);
      bus().reset();
      const sim::BoardId board = plugScripted(kTavro, {0x11, 0x22, 0x33, 0x44});
      ASSERT_EQ(queryDevices(), 1);
      bus().editFaults(board, [&](sim::BoardFaults& f) {
        f.requestFailures[2] = status;
      });  // the read goes through
      EXPECT_EQ(callDio(call, 0, 3), ORM_REQUEST_FAILED);
      ASSERT_EQ(requests(board).size(), 2U);
      EXPECT_EQ(requests(board)[1].setup.bRequest, 0x10);
    }
  }
}

// A board that answers its first read and then leaves the bus for good.
class LeavingAfterFirstRead : public ScriptedBoard {
 public:
  using ScriptedBoard::ScriptedBoard;
  boards::ControlReply control(const boards::SetupPacket& setup,
                               std::span<std::uint8_t> data) override {
    if (setup.isIn()) leaving_ = true;
    return ScriptedBoard::control(setup, data);
  }
  bool renumerationPending() const override { return leaving_; }

 private:
  bool leaving_ = false;
};

TEST_F(DigitalRequestTest, BoardLeavingBetweenReadAndWriteFailsTheSingleItemWrite) {
  for (Call call : {Call::write1, Call::write8}) {
    SCOPED_TRACE(nameOf(call));
    bus().reset();
    const sim::BoardId board =
        bus().plug(std::make_unique<LeavingAfterFirstRead>(kTavro, Bytes{1, 2, 3, 4}));
    ASSERT_EQ(queryDevices(), 1);
    EXPECT_EQ(callDio(call, 0, 3), ORM_NOT_CONNECTED);
    EXPECT_FALSE(bus().attached(board));
    ASSERT_EQ(requests(board).size(), 1U);  // the read; the write never reached it
    EXPECT_EQ(requests(board)[0].setup.bRequest, 0x11);
  }
}

// A board that has left but whose entry was not polled yet.
TEST_F(DigitalRequestTest, PendingDepartureRefusesEveryCallButConfiguration) {
  for (Call call : kAllCalls) {
    SCOPED_TRACE(nameOf(call));
    bus().reset();
    const sim::BoardId board = plug(kTavro);
    ASSERT_EQ(queryDevices(), 1);
    bus().unplug(board);
    // The configuration has no poll of its own: it sends, and the host
    // refuses the request to a board that has gone.
    EXPECT_EQ(callDio(call, 0), call == Call::config ? ORM_REQUEST_FAILED : ORM_NOT_CONNECTED);
    EXPECT_EQ(requests(board).size(), 0U);
  }
}

// The single-item calls poll only inside their whole-image read, which comes
// after their range check: an out-of-range item is refused as such even when
// the board's departure is pending.
TEST_F(DigitalRequestTest, PendingDepartureComesAfterTheRangeCheck) {
  const sim::BoardId board = plug(kTavro);
  ASSERT_EQ(queryDevices(), 1);
  bus().unplug(board);
  EXPECT_EQ(callDio(Call::read1, 0, 32), ORM_BAD_BIT_INDEX);
  EXPECT_EQ(callDio(Call::write1, 0, 32), ORM_BAD_BIT_INDEX);
  EXPECT_EQ(callDio(Call::read8, 0, 4), ORM_BAD_BYTE_INDEX);
  EXPECT_EQ(callDio(Call::write8, 0, 4), ORM_BAD_BYTE_INDEX);
  // The departure is still there for the next call that polls.
  EXPECT_EQ(callDio(Call::read8, 0, 3), ORM_NOT_CONNECTED);
}

}  // namespace
}  // namespace ormlink_test
