#include "firmtab_cli.h"

#include <gtest/gtest.h>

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

constexpr std::string_view kBanner = "firmtab 1.0\n";
constexpr std::string_view kUsageText =
    "usage: firmtab <intel_hexfile_name> <c_filename> <var_name>\n\n"
    "This utility takes an intel hex file as input and generates\n"
    "c source code representing the hex file.  The source code \n"
    "declares an array of INTEL_HEX_RECORD structs.  The user\n"
    "specifies the name of this array using the var_name argument.\n";
constexpr std::string_view kEofRecord = ":00000001FF\r\n";
constexpr std::string_view kEofTable = "INTEL_HEX_RECORD firmware[] = {\n   0,\n   0x0,\n   1,\n   {0}\n};\n";

// A scratch directory per test, removed afterwards.
class FirmtabRun : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "firmtab-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(std::string_view name) const { return (dir_ / name).string(); }

  void writeFile(std::string_view name, std::string_view content) const {
    std::ofstream(path(name), std::ios::binary) << content;
  }

  std::string readFile(std::string_view name) const {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  int run(const std::vector<std::string>& args) {
    const std::vector<std::string_view> views(args.begin(), args.end());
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
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(FirmtabRun, TwoArgumentsNameTheArrayFirmwareAndExtraArgumentsAreIgnored) {
  writeFile("in.hex", kEofRecord);
  EXPECT_EQ(run({path("in.hex"), path("out.c")}), kExitOk);
  EXPECT_EQ(console(), "firmtab 1.0\nRead 13 bytes\nProcessed 1 Records\n");
  EXPECT_EQ(readFile("out.c"), kEofTable);

  EXPECT_EQ(run({path("in.hex"), path("named.c"), "tavroHex", "ignored"}), kExitOk);
  EXPECT_EQ(readFile("named.c").substr(0, 29), "INTEL_HEX_RECORD tavroHex[] =");
}

TEST_F(FirmtabRun, EmptyInputGivesAnEmptyTable) {
  writeFile("in.hex", "");
  EXPECT_EQ(run({path("in.hex"), path("out.c")}), kExitOk);
  EXPECT_EQ(console(), "firmtab 1.0\nRead 0 bytes\nProcessed 0 Records\n");
  EXPECT_EQ(readFile("out.c"), "INTEL_HEX_RECORD firmware[] = {\n};\n");
}

TEST_F(FirmtabRun, OverLongRecordLeavesThePartialTableAndSucceeds) {
  writeFile("in.hex", ":00000001FF\n:11000000\n:00000001FF\n");
  EXPECT_EQ(run({path("in.hex"), path("out.c")}), kExitOk);
  EXPECT_EQ(console(),
            "firmtab 1.0\nRead 34 bytes\nError: Hex Record 2 exceeds max record length\n"
            "Processed 2 Records\n");
  EXPECT_EQ(readFile("out.c"),
            "INTEL_HEX_RECORD firmware[] = {\n   0,\n   0x0,\n   1,\n   {0},\n"
            "   17,\n   0x0,\n   0,\n   {};\n");
}

TEST_F(FirmtabRun, MalformedRecordIsNamedAndFails) {
  writeFile("in.hex", ":00000001FF\n:0300000001\n");
  EXPECT_EQ(run({path("in.hex"), path("out.c")}), kExitMalformedRecord);
  EXPECT_EQ(console(),
            "firmtab 1.0\nRead 24 bytes\n"
            "Error: Hex Record 2 is malformed (too short, or a field that is not hex digits)\n"
            "Processed 2 Records\n");
  EXPECT_EQ(readFile("out.c"), "INTEL_HEX_RECORD firmware[] = {\n   0,\n   0x0,\n   1,\n   {0},\n};\n");
}

TEST_F(FirmtabRun, FailuresBeforeConvertingLeaveTheOutputAlone) {
  writeFile("in.hex", kEofRecord);
  fs::create_directory(path("dir"));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string console;
  };
  const Case cases[] = {
      {"missing input", {path("missing.hex"), path("out.c")}, kExitInputNotOpened,
       "firmtab 1.0\nerror opening input file\n"},
      {"input not readable", {path("dir"), path("out.c")}, kExitInputNotRead,
       "firmtab 1.0\nerror reading input file\n"},
      {"output not opened", {path("in.hex"), path("no/such/dir/out.c")}, kExitOutputNotOpened,
       "firmtab 1.0\nRead 13 bytes\nerror opening output file\n"},
      {"variable name checked before any file", {path("missing.hex"), path("out.c"), "1st"},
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
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  writeFile("in.hex", kEofRecord);
  EXPECT_EQ(run({path("in.hex"), "/dev/full"}), kExitCloseFailed);
  EXPECT_EQ(console(),
            "firmtab 1.0\nRead 13 bytes\nProcessed 1 Records\nerror writing output file\n");
}

TEST_F(FirmtabRun, InputMayBeReplacedByItsOwnTable) {
  writeFile("same", kEofRecord);
  EXPECT_EQ(run({path("same"), path("same")}), kExitOk);
  EXPECT_EQ(readFile("same"), kEofTable);
}

TEST_F(FirmtabRun, NamesOfAnyLengthAreHeld) {
  const std::string longName(200, 'n');
  writeFile(longName + ".hex", kEofRecord);
  EXPECT_EQ(run({path(longName + ".hex"), path(longName + ".c"), longName}), kExitOk);
  EXPECT_EQ(readFile(longName + ".c").substr(0, 17 + longName.size()),
            "INTEL_HEX_RECORD " + longName);
}

// 44 bytes a record: colon, 8 field digits, 32 data digits, checksum, line feed.
std::string sixteenByteRecord(unsigned address) {
  char text[64];
  std::snprintf(text, sizeof text, ":10%04X00000102030405060708090A0B0C0D0E0F%02X\n",
                address & 0xffffu, address & 0xffu);
  return text;
}

TEST_F(FirmtabRun, InputIsCutAt64KiB) {
  // 1488 records of 44 bytes and 4 of 16 bytes fill exactly 65536 bytes.
  std::string longRecords;
  for (unsigned i = 0; i < 1488; ++i) longRecords += sixteenByteRecord(i * 16);
  std::string kept = longRecords;
  for (int i = 0; i < 4; ++i) kept += ":02000000ABCDFF\n";
  ASSERT_EQ(kept.size(), kMaxInputBytes);
  const std::string keptTable = convertHexText(kept, "firmware").table;
  const std::string_view lastRecord = "   {0xab,0xcd}\n};\n";
  ASSERT_TRUE(keptTable.ends_with(lastRecord)) << keptTable.substr(keptTable.size() - 40);

  struct Case {
    const char* what;
    std::string input;
    int status;
    std::string lastMessages;
  };
  const Case cases[] = {
      {"cut between records", kept + ":00000001FF\n" + sixteenByteRecord(0), kExitOk,
       "Processed 1492 Records\n"},
      {"cut inside a CR LF line end", kept.substr(0, kept.size() - 1) + "\r\n:00000001FF\n",
       kExitOk, "Processed 1492 Records\n"},
      {"cut inside a data byte", longRecords + sixteenByteRecord(0) + sixteenByteRecord(16),
       kExitMalformedRecord,
       "Error: Hex Record 1490 is malformed (too short, or a field that is not hex digits)\n"
       "Processed 1490 Records\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.input.size(), kMaxInputBytes);
    writeFile("in.hex", c.input);
    EXPECT_EQ(run({path("in.hex"), path("out.c")}), c.status);
    EXPECT_EQ(console(), "firmtab 1.0\nRead 65536 bytes\n" + c.lastMessages);
    if (c.status == kExitOk) {
      EXPECT_EQ(readFile("out.c"), keptTable);
    }
  }
}

}  // namespace
}  // namespace firmtab
