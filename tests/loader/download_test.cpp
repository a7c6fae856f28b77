// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// programDev and downloadImage: the requests a download sends, and how each
// failure stops it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/sim/sim_bus.h"
#include "loader/firmware_download.h"
#include "loader/vendor_id.h"
#include "raw_models.h"
#include "sim_device.h"

namespace {

using loader::kMakerVendorID;
using loader_test::OpenedDevice;
using loader_test::StdoutCapture;

// Runs programDev and downloadImage against boards on the simulated bus and compares the requests
// each board recorded with the firmware table. A complete download is a write of 1 to 0xE600, one
// request for each data record in table order, and a write of 0 to the same address. The bus is
// shared state, so it is reset before each test and again wherever a loop plugs a new board. Tests
// check that the request log is empty after opening the device, so that positions in the log and
// the numbers of injected faults both count from the first write.
constexpr UInt16 kTavro = 0x0001;

// Compares the whole setup packet and the single data byte. The writes that open and end a
// download differ in that byte alone: 1 holds the board in reset, 0 releases it.
bool isCpucsWrite(const sim::RequestRecord& r, UInt8 value) {
  return r.setup.bmRequestType == 0x40 && r.setup.bRequest == 0xA0 && r.setup.wValue == 0xE600 &&
         r.setup.wIndex == 0 && r.setup.wLength == 1 && r.data == std::vector<std::uint8_t>{value};
}

// The request carries just the low 16 bits of the address, so a record at 0x12345 is expected with
// wValue 0x2345. Length bytes are read from Data, so Length must lie within that array.
void expectRecordRequest(const sim::RequestRecord& r, const INTEL_HEX_RECORD& record) {
  EXPECT_EQ(r.setup.bmRequestType, 0x40);
  EXPECT_EQ(r.setup.bRequest, 0xA0);
  EXPECT_EQ(r.setup.wValue, record.Address & 0xFFFF);
  EXPECT_EQ(r.setup.wIndex, 0);
  EXPECT_EQ(r.setup.wLength, record.Length);
  EXPECT_EQ(r.data, std::vector<std::uint8_t>(record.Data, record.Data + record.Length));
}

// Length follows from the bytes given, which must fit into Data; the rest of Data stays zero. A
// test that needs a wrong Length changes it afterwards.
INTEL_HEX_RECORD dataRecord(UInt32 address, std::vector<UInt8> bytes, UInt32 type = 0) {
  INTEL_HEX_RECORD record{static_cast<UInt32>(bytes.size()), address, type, {}};
  std::copy(bytes.begin(), bytes.end(), record.Data);
  return record;
}

// Type 1 ends a table: a download stops here and releases the board, whatever entries follow.
constexpr INTEL_HEX_RECORD kEndOfFile{0, 0, 1, {}};

class DownloadTest : public testing::Test {
 protected:
  // Runs once for each test, not for each row of a case table, which is why the loops below reset
  // the bus themselves.
  void SetUp() override { sim::bus().reset(); }

  sim::BoardId plugRaw(UInt16 rawID) { return sim::bus().plugRaw(kMakerVendorID, rawID); }

  // Programs a freshly plugged Tavro whose request number `failingRequest`
  // (from 1) fails with `status`; what the download printed goes to `output`.
  struct FailedDownload {
    sim::BoardId board;
    host::IOReturn result;
  };
  FailedDownload programWithFailure(unsigned failingRequest, host::IOReturn status,
                                    std::string& output) {
    sim::bus().reset();
    const sim::BoardId board = plugRaw(kTavro);
    host::IOReturn result = 0;
    StdoutCapture out;
    {
      const OpenedDevice dev(kMakerVendorID, kTavro);
      EXPECT_TRUE(sim::bus().requests(board).empty());
      // The fault is set once the device is open and the log is known to be empty, so request 1 is
      // the reset write and request 2 the first record.
      sim::bus().editFaults(
          board, [&](sim::BoardFaults& f) { f.requestFailures[failingRequest] = status; });
      result = loader::programDev(dev.get(), kTavro);
    }
    output = out.take();
    return {board, result};
  }
};

TEST_F(DownloadTest, SendsEveryRecordBetweenTheTwoCpucsWrites) {
  for (const auto& model : loader_test::kRawModels) {
    SCOPED_TRACE(model.name);
    sim::bus().reset();
    const sim::BoardId board = plugRaw(model.rawID);
    const auto image = *loader::imageFor(model.rawID);
    StdoutCapture out;
    {
      // The device is closed at the end of this block, before the output is taken, so text printed
      // while closing would be caught as well.
      const OpenedDevice dev(kMakerVendorID, model.rawID);
      ASSERT_TRUE(sim::bus().requests(board).empty());
      EXPECT_EQ(loader::programDev(dev.get(), model.rawID), host::kIOReturnSuccess);
    }
    EXPECT_EQ(out.take(), "");

    const auto& requests = sim::bus().requests(board);
    // An image of N entries gives N - 1 record requests plus the two CPUCS writes, hence N + 1.
    // This holds because the built-in images end with their end-of-file record and contain no
    // address records.
    ASSERT_EQ(requests.size(), image.size() + 1);  // the end-of-file record is not sent
    EXPECT_TRUE(isCpucsWrite(requests.front(), 1));
    for (std::size_t i = 0; i + 1 < image.size(); ++i) {
      SCOPED_TRACE(i);
      // The reset write takes position 0, which moves each record one place back in the log.
      expectRecordRequest(requests[i + 1], image[i]);
    }
    EXPECT_TRUE(isCpucsWrite(requests.back(), 0));
  }
}

TEST_F(DownloadTest, UnknownProductSendsNothing) {
  // The id passed to programDev selects the image, not the device that is open: a Tavro is on the
  // bus throughout, yet these ids are refused.
  for (UInt16 id : {0x8001, 0xC001, 0x0000}) {
    SCOPED_TRACE(id);
    sim::bus().reset();
    const sim::BoardId board = plugRaw(kTavro);
    const OpenedDevice dev(kMakerVendorID, kTavro);
    ASSERT_TRUE(sim::bus().requests(board).empty());
    StdoutCapture out;
    EXPECT_EQ(loader::programDev(dev.get(), id), host::kIOReturnUnsupported);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Unknown Product ID: %04x\n", id);
    EXPECT_EQ(out.take(), expected);
    // The refusal comes before the reset write, so the board is left untouched.
    EXPECT_TRUE(sim::bus().requests(board).empty());
  }
}

TEST_F(DownloadTest, FailedRequestStopsTheDownload) {
  const auto image = *loader::imageFor(kTavro);
  char recordMessage[80];
  // Entry 4 is the fifth record. With the reset write ahead of it, it goes out as request 6, the
  // number used in the case table.
  std::snprintf(recordMessage, sizeof recordMessage,
                "Error while performing write to USB address %x\n", image[4].Address);
  struct Case {
    const char* what;
    unsigned failingRequest;  // counted from the reset write
    std::string output;
    // Whether the last logged request is the release write. A failed request is logged too, so
    // this is true when the release itself is the one that fails.
    bool released;
  };
  const Case cases[] = {
      {"reset", 1, "Could not write the reset to the board", false},
      {"fifth record", 6, recordMessage, false},
      {"release", static_cast<unsigned>(image.size() + 1), "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string output;
    const auto [board, result] =
        programWithFailure(c.failingRequest, host::kIOUSBPipeStalled, output);
    EXPECT_EQ(result, host::kIOUSBPipeStalled);
    EXPECT_EQ(output, c.output);
    const auto& requests = sim::bus().requests(board);
    ASSERT_EQ(requests.size(), c.failingRequest);  // nothing after the failed one
    EXPECT_EQ(isCpucsWrite(requests.back(), 0), c.released);
    // A board left in reset never starts its firmware.
    sim::bus().advance(std::chrono::seconds(5));
    EXPECT_EQ(sim::bus().productID(board), kTavro);
  }
}

// The firmware may leave the bus before the release write's status stage:
// that write alone counts "not responding" and "no device" as a start.
TEST_F(DownloadTest, ReleaseEndingAsTheBoardLeavesCountsAsStarted) {
  const auto image = *loader::imageFor(kTavro);
  // The image's end-of-file entry is not sent but the reset write is added, so the release is
  // request image.size() + 1.
  const auto release = static_cast<unsigned>(image.size() + 1);
  struct Case {
    const char* what;
    unsigned failingRequest;
    host::IOReturn status;
    host::IOReturn result;
  };
  // The last two rows use the same two statuses on an earlier request, where they must come back
  // unchanged: the tolerance belongs to the release write and not to the status.
  const Case cases[] = {
      {"release not responding", release, host::kIOReturnNotResponding, host::kIOReturnSuccess},
      {"release no device", release, host::kIOReturnNoDevice, host::kIOReturnSuccess},
      {"release timed out", release, host::kIOUSBTransactionTimeout,
       host::kIOUSBTransactionTimeout},
      {"release refused", release, host::kIOReturnError, host::kIOReturnError},
      {"reset not responding", 1, host::kIOReturnNotResponding, host::kIOReturnNotResponding},
      {"record no device", 6, host::kIOReturnNoDevice, host::kIOReturnNoDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string output;
    const auto [board, result] = programWithFailure(c.failingRequest, c.status, output);
    EXPECT_EQ(result, c.result);
    // Failures of the reset or of a record print their own messages, so silence is required of the
    // release alone.
    if (c.failingRequest == release) {
      EXPECT_EQ(output, "");
    }
    EXPECT_EQ(sim::bus().requests(board).size(), c.failingRequest);  // nothing after it
  }
}

TEST_F(DownloadTest, RecordsAreSentAsTheyStandInTheTable) {
  const std::vector<INTEL_HEX_RECORD> table = {
      dataRecord(0x12345, {1, 2, 3}),  // low 16 bits in wValue
      dataRecord(0x0100, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
      dataRecord(0x0040, {9}),
      dataRecord(0x0010, {7, 7}),  // not sorted
      kEndOfFile,
      dataRecord(0x0200, {5}),  // behind the end: never sent
  };
  const sim::BoardId board = plugRaw(kTavro);
  const OpenedDevice dev(kMakerVendorID, kTavro);
  ASSERT_TRUE(sim::bus().requests(board).empty());
  EXPECT_EQ(loader::downloadImage(dev.get(), table), host::kIOReturnSuccess);
  const auto& requests = sim::bus().requests(board);
  // Four records stand ahead of the end, and the two CPUCS writes make six. Comparing by position
  // also proves that the table's order is kept although the addresses go up and down.
  ASSERT_EQ(requests.size(), 6u);
  for (std::size_t i = 0; i < 4; ++i) expectRecordRequest(requests[i + 1], table[i]);
  EXPECT_TRUE(isCpucsWrite(requests.back(), 0));
}

// Address records: a start address is never sent, an extended-address base of
// 0 is no move and not sent; any other base stops the download in reset.
TEST_F(DownloadTest, AddressRecordsAreNotSentAsData) {
  const INTEL_HEX_RECORD first = dataRecord(0x0000, {0x02, 0x00, 0x80});
  const INTEL_HEX_RECORD second = dataRecord(0x0080, {0xAA, 0x55});
  struct Case {
    const char* what;
    INTEL_HEX_RECORD addressRecord;
    host::IOReturn result;
    std::string output;
  };
  // The start addresses have non-zero contents and are still skipped, so their data plays no part.
  // For types 2 and 4 the two data bytes decide, high byte first: 0x10, 0x00 is base 0x1000 and is
  // refused.
  const Case cases[] = {
      {"start segment address", dataRecord(0x0000, {0x00, 0x00, 0x01, 0x00}, 3),
       host::kIOReturnSuccess, ""},
      {"start linear address", dataRecord(0x0000, {0x00, 0x00, 0x00, 0x80}, 5),
       host::kIOReturnSuccess, ""},
      {"extended segment address, base 0", dataRecord(0x0000, {0x00, 0x00}, 2),
       host::kIOReturnSuccess, ""},
      {"extended linear address, base 0", dataRecord(0x0000, {0x00, 0x00}, 4),
       host::kIOReturnSuccess, ""},
      {"extended segment address, base 0x1000", dataRecord(0x0000, {0x10, 0x00}, 2),
       host::kIOReturnBadArgument,
       "Firmware record of type 2 at address 0 sets a non-zero address base: "
       "the board stays in reset\n"},
      {"extended linear address, base 1", dataRecord(0x0000, {0x00, 0x01}, 4),
       host::kIOReturnBadArgument,
       "Firmware record of type 4 at address 0 sets a non-zero address base: "
       "the board stays in reset\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::bus().reset();
    // The address record stands between two data records, so the log shows both that the first was
    // already sent and whether the download went on to the second.
    const std::vector<INTEL_HEX_RECORD> table = {first, c.addressRecord, second, kEndOfFile};
    const sim::BoardId board = plugRaw(kTavro);
    host::IOReturn result = 0;
    StdoutCapture out;
    {
      const OpenedDevice dev(kMakerVendorID, kTavro);
      ASSERT_TRUE(sim::bus().requests(board).empty());
      result = loader::downloadImage(dev.get(), table);
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(out.take(), c.output);
    const auto& requests = sim::bus().requests(board);
    if (c.result == host::kIOReturnSuccess) {
      ASSERT_EQ(requests.size(), 4u);  // CPUCS 1, the two data records, CPUCS 0
      expectRecordRequest(requests[1], first);
      expectRecordRequest(requests[2], second);
      EXPECT_TRUE(isCpucsWrite(requests[3], 0));
    } else {
      ASSERT_EQ(requests.size(), 2u);  // CPUCS 1 and the record ahead: nothing of the rest
      expectRecordRequest(requests[1], first);
      // Moving the simulated clock on gives firmware that had started the time to change the
      // product ID; the raw ID must still be there.
      sim::bus().advance(std::chrono::seconds(5));
      EXPECT_EQ(sim::bus().productID(board), kTavro);  // left in reset
    }
  }
}

// The address in the message: all 32 bits, lower-case hex, no leading zeros.
TEST_F(DownloadTest, FailureMessageShowsTheWholeAddress) {
  struct Case {
    UInt32 address;
    const char* output;
  };
  // For 0x1abcd the request itself carries only 0xabcd, so the message has to come from the
  // record's address and not from wValue.
  const Case cases[] = {
      {0x1abcd, "Error while performing write to USB address 1abcd\n"},
      {0xa, "Error while performing write to USB address a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    sim::bus().reset();
    const std::vector<INTEL_HEX_RECORD> table = {dataRecord(c.address, {1}), kEndOfFile};
    const sim::BoardId board = plugRaw(kTavro);
    const OpenedDevice dev(kMakerVendorID, kTavro);
    ASSERT_TRUE(sim::bus().requests(board).empty());
    // Request 2 is the only data record in the table, sent right after the reset write.
    sim::bus().editFaults(
        board, [&](sim::BoardFaults& f) { f.requestFailures[2] = host::kIOReturnNotResponding; });
    StdoutCapture out;
    EXPECT_EQ(loader::downloadImage(dev.get(), table), host::kIOReturnNotResponding);
    EXPECT_EQ(out.take(), c.output);
  }
}

TEST_F(DownloadTest, MalformedTablesStopWithTheBoardInReset) {
  INTEL_HEX_RECORD overLong = dataRecord(0x0300, {1, 2});
  // Only Length is wrong: it is one more than the 16 bytes a record may hold, while the address
  // and type are ordinary, so the refusal can come from nothing else.
  overLong.Length = 17;
  struct Case {
    const char* what;
    std::vector<INTEL_HEX_RECORD> table;
    host::IOReturn result;
    std::string output;
    std::size_t requests;
  };
  // The counts show that a table is not checked in advance; records go out until the bad spot is
  // reached. Without an end, the reset write and both records make 3; an empty table leaves the
  // reset write alone; the over-long record is refused before it is sent, leaving the reset write
  // and one good record.
  const Case cases[] = {
      {"no end-of-file record",
       {dataRecord(0x0000, {1}), dataRecord(0x0001, {2})},
       host::kIOReturnError,
       "Firmware image has no end-of-file record: the board stays in reset\n",
       3},
      {"empty table",
       {},
       host::kIOReturnError,
       "Firmware image has no end-of-file record: the board stays in reset\n",
       1},
      {"record longer than its data",
       {dataRecord(0x0000, {1}), overLong, kEndOfFile},
       host::kIOReturnBadArgument,
       "Firmware record at address 300 is longer than 16 bytes\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::bus().reset();
    const sim::BoardId board = plugRaw(kTavro);
    const OpenedDevice dev(kMakerVendorID, kTavro);
    ASSERT_TRUE(sim::bus().requests(board).empty());
    StdoutCapture out;
    EXPECT_EQ(loader::downloadImage(dev.get(), c.table), c.result);
    EXPECT_EQ(out.take(), c.output);
    const auto& requests = sim::bus().requests(board);
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_TRUE(isCpucsWrite(requests.front(), 1));
    // With the empty table, front and back are the same request, the reset write. In no row may
    // the last request be the release, or the board would start on an incomplete image.
    EXPECT_FALSE(isCpucsWrite(requests.back(), 0));
  }
}

}  // namespace
