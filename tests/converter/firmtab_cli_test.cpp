// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "firmtab_cli.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "record_table.h"

namespace firmtab {
namespace {

namespace fs = std::filesystem;

// Runs the converter's command line inside the test process through runFirmtab and checks its
// status, its console text and the files it leaves. The fixture gives each test its own directory;
// a test writes its input there, calls run and compares the results. Two rules recur: a failure
// before converting leaves the output path as it was, while a failed conversion or write removes a
// regular output file.
constexpr std::string_view kBanner = "firmtab 1.0\n";
// The space before the line break after "source code" is part of the expected text; trimming it
// breaks the comparison.
constexpr std::string_view kUsageText =
    "usage: firmtab <intel_hexfile_name> <c_filename> <var_name>\n\n"
    "This utility takes an intel hex file as input and generates\n"
    "c source code representing the hex file.  The source code \n"
    "declares an array of INTEL_HEX_RECORD structs.  The user\n"
    "specifies the name of this array using the var_name argument.\n";
// Eleven characters and CR LF make the 13 bytes that the expected console texts report.
constexpr std::string_view kEofRecord = ":00000001FF\r\n";
// The end-of-file record gets a table entry as well. Its data is written as {0} although its
// length is 0, since empty braces are not valid C before C23.
constexpr std::string_view kEofTable =
    "INTEL_HEX_RECORD firmware[] = {\n   0,\n   0x0,\n   1,\n   {0}\n};\n";

// A scratch directory per test, removed afterwards.
class FirmtabRun : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "firmtab-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable string; dir_ takes
    // the name only once the directory exists.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(std::string_view name) const { return (dir_ / name).string(); }

  void writeFile(std::string_view name, std::string_view content) const {
    // The temporary stream closes at the end of this statement, so the content is in the file
    // before a run reads it. Binary mode keeps CR LF and NUL bytes as given.
    std::ofstream(path(name), std::ios::binary) << content;
  }

  std::string readFile(std::string_view name) const {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  int run(const std::vector<std::string>& args) {
    const std::vector<std::string_view> views(args.begin(), args.end());
    // Clearing the text first lets a test call run several times and compare each run's output
    // alone.
    console_.str("");
    return runFirmtab(views, console_);
  }

  std::string console() const { return console_.str(); }

  fs::path dir_;
  std::ostringstream console_;
};

TEST_F(FirmtabRun, FewerThanTwoArgumentsPrintTheUsageAndTouchNoFile) {
  writeFile("in.hex", kEofRecord);
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{path("in.hex")}}) {
    SCOPED_TRACE(args.size());
    EXPECT_EQ(run(args), kExitUsage);
    EXPECT_EQ(console(), std::string(kBanner) + std::string(kUsageText));
  }
  EXPECT_EQ(readFile("in.hex"), kEofRecord);
  // The one entry is in.hex itself, so no output file was created.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(FirmtabRun, TwoArgumentsNameTheArrayFirmwareAndExtraArgumentsAreIgnored) {
  writeFile("in.hex", kEofRecord);
  EXPECT_EQ(run({path("in.hex"), path("out.c")}), kExitOk);
  EXPECT_EQ(console(), "firmtab 1.0\nRead 13 bytes\nProcessed 1 Records\n");
  EXPECT_EQ(readFile("out.c"), kEofTable);

  EXPECT_EQ(run({path("in.hex"), path("named.c"), "tavroHex", "ignored"}), kExitOk);
  // The 29 characters are 17 for the type name and its space, 8 for tavroHex and 4 for "[] =".
  EXPECT_EQ(readFile("named.c").substr(0, 29), "INTEL_HEX_RECORD tavroHex[] =");
}

// Empty input counts as success: an end-of-file record is neither required nor added.
TEST_F(FirmtabRun, EmptyInputGivesAnEmptyTable) {
  writeFile("in.hex", "");
  EXPECT_EQ(run({path("in.hex"), path("out.c")}), kExitOk);
  EXPECT_EQ(console(), "firmtab 1.0\nRead 0 bytes\nProcessed 0 Records\n");
  EXPECT_EQ(readFile("out.c"), "INTEL_HEX_RECORD firmware[] = {\n};\n");
}

TEST_F(FirmtabRun, FailedConversionIsNamedFailsAndRemovesItsOutput) {
  struct Case {
    const char* what;
    std::string input;
    int status;
    std::string console;
  };
  // The over-long record declares 0x11, or 17, data bytes, one more than a record holds. The
  // malformed one declares 3 bytes but has only two digits after its type. The failing record is
  // included in the count, and the valid record after the over-long one is not reached.
  const Case cases[] = {
      {"over-long record", ":00000001FF\n:11000000\n:00000001FF\n", kExitOverLongRecord,
       "firmtab 1.0\nRead 34 bytes\nError: Hex Record 2 exceeds max record length\n"
       "Processed 2 Records\n"},
      {"malformed record", ":00000001FF\n:0300000001\n", kExitMalformedRecord,
       "firmtab 1.0\nRead 24 bytes\n"
       "Error: Hex Record 2 is malformed (too short, or a field that is not hex digits)\n"
       "Processed 2 Records\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("in.hex", c.input);
    // With an older file in place, its absence after the run proves a removal and not just that
    // nothing was written.
    writeFile("out.c", "an older table");
    EXPECT_EQ(run({path("in.hex"), path("out.c")}), c.status);
    EXPECT_EQ(console(), c.console);
    EXPECT_FALSE(fs::exists(path("out.c")));
    EXPECT_EQ(readFile("in.hex"), c.input);
  }
}

TEST_F(FirmtabRun, RecordsAfterANulByteAreConverted) {
  using namespace std::string_literals;
  // The s suffix keeps the whole literal; as a plain C string it would end at the NUL. The three
  // lines have 16, 2 and 12 bytes, which gives the 30 reported.
  writeFile("in.hex", ":0201AF001234FF\n\0\n:00000001FF\n"s);
  EXPECT_EQ(run({path("in.hex"), path("out.c")}), kExitOk);
  EXPECT_EQ(console(), "firmtab 1.0\nRead 30 bytes\nProcessed 2 Records\n");
  EXPECT_EQ(readFile("out.c"),
            "INTEL_HEX_RECORD firmware[] = {\n   2,\n   0x1af,\n   0,\n   {0x12,0x34},\n"
            "   0,\n   0x0,\n   1,\n   {0}\n};\n");
}

TEST_F(FirmtabRun, FailuresBeforeConvertingLeaveTheOutputAlone) {
  writeFile("in.hex", kEofRecord);
  // Linux lets a directory be opened for reading but fails the read, which separates this case
  // from the missing file.
  fs::create_directory(path("dir"));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string console;
  };
  // The console text shows how far each run came: "Read 13 bytes" appears where only the output
  // failed, so the input is read before the output is opened.
  const Case cases[] = {
      {"missing input",
       {path("missing.hex"), path("out.c")},
       kExitInputNotOpened,
       "firmtab 1.0\nerror opening input file\n"},
      {"input not readable",
       {path("dir"), path("out.c")},
       kExitInputNotRead,
       "firmtab 1.0\nerror reading input file\n"},
      {"output not opened",
       {path("in.hex"), path("no/such/dir/out.c")},
       kExitOutputNotOpened,
       "firmtab 1.0\nRead 13 bytes\nerror opening output file\n"},
      {"variable name checked before any file",
       {path("missing.hex"), path("out.c"), "1st"},
       kExitBadVariableName,
       "firmtab 1.0\nerror: variable name \"1st\" is not a valid C identifier\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c.args), c.status);
    EXPECT_EQ(console(), c.console);
    EXPECT_FALSE(fs::exists(path("out.c")));
  }
}

TEST_F(FirmtabRun, FailedWriteOfTheOutputIsReported) {
  // Linux refuses every write to this device as if the disk were full.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  writeFile("in.hex", kEofRecord);
  EXPECT_EQ(run({path("in.hex"), "/dev/full"}), kExitCloseFailed);
  EXPECT_EQ(console(),
            "firmtab 1.0\nRead 13 bytes\nProcessed 1 Records\nerror writing output file\n");
  EXPECT_TRUE(fs::exists("/dev/full"));  // a device is never removed
}

// A file-size limit below the table's size makes the write to a regular file
// fail half-way (SIGXFSZ ignored, so the write reports EFBIG).
class FileSizeLimit {
 public:
  // The signal is ignored before the limit drops, because its default action ends the process.
  // Only the soft limit changes, so the destructor can raise it again without privileges.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit goes back first, so the low limit is never in force together with the default signal
  // action.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  // A copy would restore the limit and the handler a second time.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previousHandler_)(int) = nullptr;
};

TEST_F(FirmtabRun, FailedWriteRemovesThePartialOutput) {
  writeFile("in.hex", kEofRecord);
  int status = 0;
  {
    // The table has 62 bytes, so the limit is 31. It applies to the whole process, hence the
    // block: the checks below run with the old limit back.
    const FileSizeLimit limit(kEofTable.size() / 2);
    status = run({path("in.hex"), path("out.c")});
  }
  EXPECT_EQ(status, kExitCloseFailed);
  EXPECT_EQ(console(),
            "firmtab 1.0\nRead 13 bytes\nProcessed 1 Records\nerror writing output file\n");
  EXPECT_FALSE(fs::exists(path("out.c")));
}

TEST_F(FirmtabRun, InputMayBeReplacedByItsOwnTable) {
  writeFile("same", kEofRecord);
  // This works only if the whole input is in memory before opening the output truncates the same
  // file.
  EXPECT_EQ(run({path("same"), path("same")}), kExitOk);
  EXPECT_EQ(readFile("same"), kEofTable);
}

TEST_F(FirmtabRun, NamesOfAnyLengthAreHeld) {
  // With its extension the name stays below the 255 bytes that common Linux file systems allow.
  const std::string longName(200, 'n');
  writeFile(longName + ".hex", kEofRecord);
  EXPECT_EQ(run({path(longName + ".hex"), path(longName + ".c"), longName}), kExitOk);
  EXPECT_EQ(readFile(longName + ".c").substr(0, 17 + longName.size()),
            "INTEL_HEX_RECORD " + longName);
}

// 44 bytes a record: colon, 8 field digits, 32 data digits, checksum, line feed.
std::string sixteenByteRecord(unsigned address) {
  char text[64];
  // The mask keeps the address to four digits. The last two digits only repeat its low byte and
  // are not a computed checksum, so tests using this record rely on checksums not being compared.
  std::snprintf(text, sizeof text, ":10%04X00000102030405060708090A0B0C0D0E0F%02X\n",
                address & 0xffffu, address & 0xffu);
  return text;
}

// 1488 records of 44 bytes and 4 of 16 bytes fill exactly 65536 bytes.
std::string fullInput() {
  std::string text;
  // The last address is 1487 * 16, or 0x5CF0, so no address wraps.
  for (unsigned i = 0; i < 1488; ++i) text += sixteenByteRecord(i * 16);
  for (int i = 0; i < 4; ++i) text += ":02000000ABCDFF\n";
  return text;
}

TEST_F(FirmtabRun, InputOf64KiBIsConvertedWhole) {
  const std::string full = fullInput();
  ASSERT_EQ(full.size(), kMaxInputBytes);
  writeFile("in.hex", full);
  EXPECT_EQ(run({path("in.hex"), path("out.c")}), kExitOk);
  EXPECT_EQ(console(), "firmtab 1.0\nRead 65536 bytes\nProcessed 1492 Records\n");
  // The full table is compared with the converter's own result; the check of its ending shows
  // independently that the last record came through.
  EXPECT_EQ(readFile("out.c"), convertHexText(full, "firmware").table);
  EXPECT_TRUE(readFile("out.c").ends_with("   {0xab,0xcd}\n};\n"));
}

TEST_F(FirmtabRun, LongerInputIsRefusedWithoutTouchingTheOutput) {
  const std::string full = fullInput();
  struct Case {
    const char* what;
    std::string input;
  };
  // Each input would look different if it were cut at 65536 bytes; in the second case the cut part
  // would even be a complete valid input. In the last, 64 bytes remain before the cut: one record
  // of 44, then 20 characters of the next, which are the colon, 8 field digits and 11 data digits,
  // so the sixth data byte is split.
  const Case cases[] = {
      {"one line feed more", full + "\n"},
      {"cut would fall between records", full + ":00000001FF\n"},
      {"cut would fall inside a CR LF line end", full.substr(0, full.size() - 1) + "\r\n"},
      {"cut would fall inside a data byte",
       full.substr(0, full.size() - 64) + sixteenByteRecord(0) + sixteenByteRecord(16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.input.size(), kMaxInputBytes);
    writeFile("in.hex", c.input);
    writeFile("kept.c", "an older table");
    EXPECT_EQ(run({path("in.hex"), path("kept.c")}), kExitInputTooLong);
    EXPECT_EQ(console(),
              "firmtab 1.0\nRead 65536 bytes\nerror: input file is longer than 65536 bytes\n");
    EXPECT_EQ(readFile("kept.c"), "an older table");
    // The second run has no older file at its output path and shows that a refusal does not create
    // one either.
    EXPECT_EQ(run({path("in.hex"), path("new.c")}), kExitInputTooLong);
    EXPECT_FALSE(fs::exists(path("new.c")));
  }
}

}  // namespace
}  // namespace firmtab
