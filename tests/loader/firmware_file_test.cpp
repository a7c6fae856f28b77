// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Firmware files: the check of a file as a whole, and what a board gets on the
// simulated bus when its firmware comes from a file (or from none).
#include "loader/firmware_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/sim/sim_bus.h"
#include "loader/firmware_download.h"
#include "loader/loader_options.h"
#include "loader/raw_board.h"
#include "loader/vendor_id.h"
#include "loader/verbose_report.h"
#include "sim_device.h"

namespace {

namespace fs = std::filesystem;
using loader::kMakerVendorID;

// Builds Intel HEX text in memory and checks what the loader makes of it, first as plain text
// through checkFirmwareText, then as files on disk that rawAdded picks up for a simulated board.
// The text helpers compute lengths and checksums, so a case is wrong only where it means to be. In
// the board tests, files and options_ are prepared first; addTavro then hands the options to the
// loader, plugs a raw board and returns what was printed, and the test looks up the requests and
// RAM by board ID. The bus, the loader's options and devProgged outlive a test, so the fixture
// resets them.
constexpr UInt16 kTavro = 0x0001;

// One record line with its checksum; `checksumDelta` spoils it.
std::string record(unsigned type, unsigned address, const std::vector<unsigned>& data,
                   int checksumDelta = 0) {
  // The length field is taken from the data, so a record made here cannot disagree with its own
  // length; cases that need such a fault spell the line out by hand.
  std::vector<unsigned> bytes{static_cast<unsigned>(data.size()), address >> 8, address & 0xFF,
                              type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  std::string line = ":";
  // Two hex digits and the terminating null fit; the & 0xFF at both calls keeps a larger value
  // from needing more.
  char text[4];
  for (unsigned b : bytes) {
    sum += b;
    std::snprintf(text, sizeof text, "%02X", b & 0xFF);
    line += text;
  }
  // The checksum brings the sum of all bytes to 0 modulo 256. For data byte 3 at address 2 the sum
  // is 01+00+02+00+03 = 06, giving FA; a checksumDelta of 1 makes it FB.
  std::snprintf(text, sizeof text, "%02X", (0x100 - (sum & 0xFF) + checksumDelta) & 0xFF);
  return line + text + "\n";
}

std::string data(unsigned address, const std::vector<unsigned>& bytes) {
  return record(0, address, bytes);
}

// Comes out as ":00000001FF": no data, address 0, type 1.
const std::string kEnd = record(1, 0, {});

// Byte i is from + i, wrapping at 256, so a misplaced or missing byte shows up in a comparison.
std::vector<unsigned> counting(unsigned n, unsigned from = 0) {
  std::vector<unsigned> bytes(n);
  for (unsigned i = 0; i < n; ++i) bytes[i] = (from + i) & 0xFF;
  return bytes;
}

TEST(FirmwareText, BadFilesNameTheLineAndTheReason) {
  // Each record is 14 characters with its newline, so the loop ends with the text just past the
  // limit. The records are valid and repeat the same byte, which leaves the length as the only
  // fault.
  std::string overLong;
  while (overLong.size() <= loader::kMaxFirmwareFileBytes) overLong += data(0, {1});
  struct Case {
    const char* what;
    std::string text;
    // Counted from 1; 0 stands for a fault of the text as a whole, such as being empty or too
    // long.
    unsigned line;
    const char* reason;
  };
  const Case cases[] = {
      {"checksum", data(0, {1, 2}) + record(0, 2, {3}, 1) + kEnd, 2,
       "checksum 0xFB, the record's bytes call for 0xFA"},
      {"above program RAM", data(0x3FF8, counting(16)) + kEnd, 1,
       "data at 0x3FF8-0x4007 lies outside the RAM the board's boot loader writes "
       "(0x0000-0x3FFF, 0xE000-0xE1FF)"},
      {"CPUCS", data(0, {1}) + data(0xE600, {0}) + kEnd, 2,
       "data at 0xE600-0xE600 lies outside the RAM the board's boot loader writes "
       "(0x0000-0x3FFF, 0xE000-0xE1FF)"},
      {"past scratch RAM", data(0xE1FF, {1, 2}) + kEnd, 1,
       "data at 0xE1FF-0xE200 lies outside the RAM the board's boot loader writes "
       "(0x0000-0x3FFF, 0xE000-0xE1FF)"},
      {"overlapping data", data(0x10, {1, 2, 3, 4}) + data(0x20, {5}) + data(0x12, {3, 9}) + kEnd,
       3, "address 0x0013 was given other data on line 1"},
      {"no end record", data(0, {1}) + data(1, {2}), 2, "no end-of-file record"},
      {"empty", "", 0, "no end-of-file record"},
      {"over 64 KiB", overLong + kEnd, 0, "longer than 65536 bytes"},
      {"non-hex text", data(0, {1}) + "hello\n" + kEnd, 2,
       "not an Intel HEX record (no colon first)"},
      {"non-hex digit", data(0, {1}) + ":01000100G2FC\n" + kEnd, 2,
       "the record holds a character that is not a hex digit"},
      {"cut record", data(0, {1}) + ":0400000001\n" + kEnd, 2,
       "the record is shorter than its length field says"},
      {"text behind the checksum", ":0100000001FE;x\n" + kEnd, 1,
       "text behind the record's checksum"},
      {"non-zero base", data(0, {1}) + record(4, 0, {0, 1}) + data(2, {1}) + kEnd, 2,
       "extended-address record of base 0x0001: the board has no memory there"},
      {"unknown type", record(6, 0, {1}) + kEnd, 1, "record type 0x06 is not one of Intel HEX's"},
      {"text after the end", data(0, {1}) + kEnd + data(1, {2}), 3,
       "text behind the end-of-file record"},
      {"end record with data", data(0, {1}) + record(1, 0, {0}), 2, "end-of-file record with data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const loader::FirmwareReading reading = loader::checkFirmwareText(c.text);
    // A fault anywhere withholds all writes, including those of the good records before it.
    EXPECT_FALSE(reading.writes.has_value());
    EXPECT_EQ(reading.fault.line, c.line);
    EXPECT_EQ(reading.fault.reason, c.reason);
  }
}

TEST(FirmwareText, AcceptsWhatTheFormatAllows) {
  // The mix covers base records of zero, an empty line ending in CR LF, start-address records,
  // data out of address order and the longest possible record. The four bytes at 0x0110 are 0x10
  // to 0x13, just what counting(255) from 0x0100 already put there, so the overlap is no conflict.
  const std::string text = record(2, 0, {0, 0}) + record(4, 0, {0, 0}) +
                           data(0x0100, counting(255)) + "\r\n" + record(3, 0, {0, 0, 1, 0}) +
                           data(0x0000, {0x80, 0xFE}) + data(0x0200, {}) +
                           data(0x0110, counting(4, 0x10)) +  // the same bytes again
                           data(0xE000, counting(16)) + record(5, 0, {0, 0, 0, 0}) + kEnd + "\n";
  const loader::FirmwareReading reading = loader::checkFirmwareText(text);
  // Must be an ASSERT, since the next line dereferences writes.
  ASSERT_TRUE(reading.writes.has_value()) << reading.fault.line << ": " << reading.fault.reason;
  const std::vector<loader::FirmwareWrite>& writes = *reading.writes;
  ASSERT_EQ(writes.size(), 4u);  // the record without bytes is left out
  EXPECT_EQ(writes[0].address, 0x0100);
  EXPECT_EQ(writes[0].bytes.size(), 255u);
  EXPECT_EQ(writes[0].bytes[254], 254);
  EXPECT_EQ(writes[1].address, 0x0000);
  EXPECT_EQ(writes[1].bytes, (std::vector<UInt8>{0x80, 0xFE}));
  // The repeated bytes still form a write of their own, and the writes keep file order rather than
  // being merged or sorted.
  EXPECT_EQ(writes[2].address, 0x0110);
  EXPECT_EQ(writes[3].address, 0xE000);
}

TEST(FirmwareText, TheCheckedInImagesPass) {
  for (const char* file : {ORM_TEST_TAVRO_HEX, ORM_TEST_MIRSK_HEX, ORM_TEST_QUELIN_HEX,
                           ORM_TEST_BRODNY_HEX, ORM_TEST_ZEPHAL_HEX}) {
    SCOPED_TRACE(file);
    const loader::FirmwareReading reading = loader::readFirmwareFile(file);
    EXPECT_TRUE(reading.writes.has_value()) << loader::describeFault(file, reading.fault);
  }
}

// Everything written to standard error between construction and take().
class StderrCapture {
 public:
  StderrCapture() {
    // Text buffered earlier belongs to the old standard error and must leave before the descriptor
    // changes.
    std::fflush(stderr);
    std::FILE* file = std::tmpfile();
    // The duplicate keeps the temporary file alive after fclose, which closes only the stream's
    // own descriptor.
    captureFd_ = dup(fileno(file));
    std::fclose(file);
    savedStderr_ = dup(STDERR_FILENO);
    dup2(captureFd_, STDERR_FILENO);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() {
    // Puts standard error back if a test left early without calling take().
    if (savedStderr_ >= 0) take();
    close(captureFd_);
  }
  std::string take() {
    // Flushes while the descriptor still points at the temporary file; after the dup2 below the
    // text would go to the real standard error.
    std::fflush(stderr);
    if (savedStderr_ >= 0) {
      dup2(savedStderr_, STDERR_FILENO);
      close(savedStderr_);
      // Marks standard error as restored, so a second take() or the destructor does not restore it
      // again from a closed descriptor.
      savedStderr_ = -1;
    }
    std::string text;
    char buffer[4096];
    // Duplicated descriptors share one file offset, which the writes left at the end, so reading
    // has to start by rewinding.
    lseek(captureFd_, 0, SEEK_SET);
    for (ssize_t n; (n = read(captureFd_, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
  }

 private:
  int savedStderr_ = -1;
  int captureFd_ = -1;
};

// rawAdded on a raw Tavro with the given options; the board's firmware
// directory is a fresh one of its own.
class FirmwareFileBoards : public testing::Test {
 protected:
  void SetUp() override {
    sim::bus().reset();
    loader::devProgged = false;
    // The process ID keeps test processes running at the same time out of each other's directory.
    dir_ = fs::path(testing::TempDir()) / ("firmware_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    options_.firmwareDir = dir_.string();
  }
  void TearDown() override {
    // The options last set by addTavro name a directory that is about to vanish.
    loader::setOptions({});
    fs::remove_all(dir_);
  }

  std::string write(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the loader opens it.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  struct Outcome {
    sim::BoardId board;
    std::string output;
    std::string errors;
  };
  Outcome addTavro() {
    // Applied on every call, because tests change options_ between calls.
    loader::setOptions(options_);
    const sim::BoardId board = sim::bus().plugRaw(kMakerVendorID, kTavro);
    const loader_test::FirstMatchIterator boards(kMakerVendorID, kTavro);
    StderrCapture errors;
    loader_test::StdoutCapture out;
    loader::rawAdded(nullptr, boards.get());
    // Members of a braced list are initialized left to right, so standard output is taken before
    // standard error.
    return {board, out.take(), errors.take()};
  }

  fs::path dir_;
  loader::LoaderOptions options_;
};

TEST_F(FirmwareFileBoards, ABadFileTouchesNoBoard) {
  const std::string good = data(0, {1}) + kEnd;
  struct Case {
    const char* what;
    std::string text;   // tavro.hex in the directory, unless empty
    std::string image;  // --image, unless empty
    std::string message;
  };
  const std::string dir = dir_.string();
  // The checksum case sums to 04 and calls for FC; the delta of -1 writes FB. In the last case a
  // good tavro.hex lies in the directory, yet the missing named file is reported: there is no
  // falling back from an explicit --image.
  const Case cases[] = {
      {"checksum", data(0, {1}) + record(0, 1, {2}, -1) + kEnd, "",
       dir + "/tavro.hex:2: checksum 0xFB, the record's bytes call for 0xFC; "
             "the Tavro board stays raw\n"},
      {"outside RAM", data(0x4000, {1}) + kEnd, "",
       dir + "/tavro.hex:1: data at 0x4000-0x4000 lies outside the RAM the board's boot loader "
             "writes (0x0000-0x3FFF, 0xE000-0xE1FF); the Tavro board stays raw\n"},
      {"no end record", data(0, {1}), "",
       dir + "/tavro.hex:1: no end-of-file record; the Tavro board stays raw\n"},
      {"a directory", "", dir + "/sub",
       dir + "/sub: cannot read: Is a directory; the Tavro board stays raw\n"},
      {"unreadable", "", "/proc/self/mem",
       "/proc/self/mem: cannot read: Input/output error; the Tavro board stays raw\n"},
      {"named but missing", good, dir + "/absent.hex",
       dir + "/absent.hex: cannot open: No such file or directory; the Tavro board stays raw\n"},
  };
  fs::create_directories(dir_ / "sub");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::bus().reset();
    // Clears the file of the case before; removing one that does not exist is no error.
    fs::remove(dir_ / "tavro.hex");
    if (!c.text.empty()) write("tavro.hex", c.text);
    options_.images.clear();
    if (!c.image.empty()) options_.images.emplace_back(kTavro, c.image);
    const Outcome outcome = addTavro();
    EXPECT_EQ(outcome.errors, c.message);
    EXPECT_EQ(outcome.output, "");
    // Not even the CPUCS write that opens a download was sent, so the file is judged before the
    // board is touched.
    EXPECT_TRUE(sim::bus().requests(outcome.board).empty());
    EXPECT_FALSE(loader::devProgged);
    // Lets simulated time pass, so that a product ID changing with a delay would be noticed.
    sim::bus().advance(std::chrono::seconds(2));
    EXPECT_EQ(sim::bus().productID(outcome.board), kTavro);
  }
}

TEST_F(FirmwareFileBoards, AFileInTheDirectoryIsDownloadedRecordByRecord) {
  write("tavro.hex",
        data(0x0000, {0x80, 0xFE}) + data(0x1000, counting(40)) + data(0xE000, {7}) + kEnd);
  const Outcome outcome = addTavro();
  EXPECT_EQ(outcome.output, "Tavro programmed. Product ID: 8001\n");
  EXPECT_EQ(outcome.errors, "");
  const auto& requests = sim::bus().requests(outcome.board);
  ASSERT_EQ(requests.size(), 5u);  // CPUCS 1, three records (one request each), CPUCS 0
  EXPECT_EQ(requests[2].setup.wValue, 0x1000);
  EXPECT_EQ(requests[2].setup.wLength, 40);
  EXPECT_EQ(requests[3].setup.wValue, 0xE000);
  EXPECT_EQ(requests[4].setup.wValue, 0xE600);
  const auto ram = sim::bus().fx2Ram(outcome.board);
  EXPECT_EQ(ram[0], 0x80);
  EXPECT_EQ(ram[1], 0xFE);
  const auto expected = counting(40);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), ram.begin() + 0x1000));
  EXPECT_TRUE(loader::devProgged);
}

TEST_F(FirmwareFileBoards, ImageOptionWinsAndAMissingDirectoryFileFallsBackToTheBuiltInImage) {
  write("tavro.hex", data(0x0000, {0x11}) + kEnd);
  const std::string named = write("named.hex", data(0x0000, {0x22}) + kEnd);
  struct Case {
    const char* what;
    bool inDirectory;
    bool imageOption;
    std::size_t requests;
    UInt8 first;
  };
  const auto builtIn = *loader::imageFor(kTavro);
  UInt8 builtInFirst = 0;
  // Starts at the two CPUCS writes around a download; the loop adds one request for each data
  // record.
  std::size_t builtInRequests = 2;
  for (const INTEL_HEX_RECORD& r : builtIn) {
    if (r.Type == 0 && r.Address == 0) builtInFirst = r.Data[0];
    builtInRequests += r.Type == 0;
  }
  // The built-in case must come last: it deletes tavro.hex, and nothing writes it again. The
  // values 0x11 and 0x22 at address 0 tell the two files apart.
  const Case cases[] = {
      {"directory", true, false, 3, 0x11},
      {"--image over the directory", true, true, 3, 0x22},
      {"built in", false, false, builtInRequests, builtInFirst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::bus().reset();
    if (!c.inDirectory) fs::remove(dir_ / "tavro.hex");
    options_.images.clear();
    if (c.imageOption) options_.images.emplace_back(kTavro, named);
    const Outcome outcome = addTavro();
    EXPECT_EQ(outcome.output, "Tavro programmed. Product ID: 8001\n");
    EXPECT_EQ(sim::bus().requests(outcome.board).size(), c.requests);
    EXPECT_EQ(sim::bus().fx2Ram(outcome.board)[0], c.first);
  }
}

TEST_F(FirmwareFileBoards, VerboseTellsWhichImageAndCountsToTheLastRecord) {
  // The base record and the end record carry no board data, so the report below counts 2 records,
  // not 4.
  write("tavro.hex", record(4, 0, {0, 0}) + data(0, {1}) + data(1, {2}) + kEnd);
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  loader::report::enable(stream);
  const Outcome outcome = addTavro();
  // The loader must let go of the stream before it is closed. The buffer and size of
  // open_memstream are valid only after a flush or close, so they are read after fclose, and the
  // buffer is the caller's to free.
  loader::report::enable(nullptr);
  std::fclose(stream);
  const std::string reports(buffer, size);
  std::free(buffer);
  EXPECT_EQ(outcome.output, "Tavro programmed. Product ID: 8001\n");
  EXPECT_NE(reports.find("OrmelLoader: the Tavro board gets the file " +
                         (dir_ / "tavro.hex").string() + "\n"),
            std::string::npos)
      << reports;
  EXPECT_NE(reports.find("sent 2 of 2 records\n"), std::string::npos) << reports;
}

}  // namespace
