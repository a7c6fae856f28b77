// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// ormctl apply on boards of the simulated bus: each board all or nothing,
// seen on its request log; --check sends nothing; boards named in every form.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/vendor_id.h"
#include "host/boards/programmed_board.h"
#include "host/sim/sim_bus.h"
#include "tools/ormctl/command_line.h"
#include "tools/ormctl/commands.h"

namespace {

using boards::ProgrammedBoard;

constexpr UInt16 kVendor = ORM_VENDOR_ID;
constexpr UInt16 kTavro = 0x8001, kZephal = 0x8020, kBrodny = 0x8030;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// The vendor requests a board was sent, as "bRequest wValue wIndex [data]".
std::vector<std::string> vendorRequests(sim::BoardId board) {
  std::vector<std::string> sent;
  for (const sim::RequestRecord& r : sim::bus().requests(board)) {
    // Bits 5 and 6 of bmRequestType hold the request's type, and 0x40 is vendor. The direction in
    // bit 7 is masked out, so 0x40 and 0xc0 both pass, while a standard 0x80 is skipped.
    if ((r.setup.bmRequestType & 0x60) != 0x40) continue;  // descriptors, serial numbers
    char text[64];
    std::snprintf(text, sizeof text, "%02x %04x %04x", r.setup.bRequest, r.setup.wValue,
                  r.setup.wIndex);
    std::string request = text;
    for (const std::uint8_t byte : r.data) {
      std::snprintf(text, sizeof text, " %02x", byte);
      request += text;
    }
    sent.push_back(request);
  }
  return sent;
}

// Fixture with four boards and a temporary preset file. The order of plugging in SetUp gives the
// indices 0 to 3 that the expected messages spell out, so moving or inserting a plugAt call
// changes those texts.
class OrmctlApply : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bus is shared by the tests: boards left by the previous one must go first, or the
    // indices would not start at 0.
    sim::bus().reset();
    // Two identical boards, told apart only by where they are plugged.
    left_ = sim::bus().plugAt(std::make_unique<ProgrammedBoard>(kVendor, kTavro), {1, {2, 1}}, "");
    right_ = sim::bus().plugAt(std::make_unique<ProgrammedBoard>(kVendor, kTavro), {1, {2, 2}}, "");
    // The one board with a serial number, so it can be named as 1-3 or as serial:Z-7. The pair is
    // bus and port path: {1, {3}} is shown as 1-3, and {1, {2, 1}} above as 1-2.1.
    zephal_ =
        sim::bus().plugAt(std::make_unique<ProgrammedBoard>(kVendor, kZephal), {1, {3}}, "Z-7");
    brodny_ = sim::bus().plugAt(std::make_unique<ProgrammedBoard>(kVendor, kBrodny), {1, {4}}, "");
    char path[] = "/tmp/ormctl-apply-XXXXXX";
    // mkstemp writes the chosen name over the X's, so path must be a writable array and is copied
    // to path_ afterwards.
    const int fd = mkstemp(path);
    close(fd);
    path_ = path;
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // The stream is a temporary: it truncates the file and is closed at the end of the statement, so
  // the text is complete before ormctl reads it, and a second call replaces the first text.
  void write(const std::string& text) { std::ofstream(path_) << text; }

  // Clears the four logs first, so that vendorRequests() then shows what this run sent. Tests that
  // rely on earlier log entries or on other boards call ormctl::run themselves.
  Outcome ormctl(std::vector<std::string_view> args) {
    for (const sim::BoardId board : {left_, right_, zephal_, brodny_})
      sim::bus().clearRequests(board);
    std::ostringstream out, err;
    // Lookup of a name before :: skips functions, so this finds the namespace although the method
    // has the same name.
    const int status = ormctl::run(args, out, err);
    return {status, out.str(), err.str()};
  }

  std::string path_;
  sim::BoardId left_{}, right_{}, zephal_{}, brodny_{};
};

using Requests = std::vector<std::string>;

TEST_F(OrmctlApply, TwoIdenticalBoardsNamedByLocationGetTheirOwnPresets) {
  write(R"(["1-2.1"]
outputs = 0x01
lines = 0x05
counters = [ { block = 0, counter = 1, mode = 2, load = 1000 } ]

["1-2.2"]
outputs = 0x03
lines = 0x0102
tristate = true
counters = [ { block = 2, counter = 0, mode = 3 } ]
)");
  const Outcome o = ormctl({"apply", "--config", path_, "1-2.2", "1-2.1"});
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  // The report follows the order of the arguments, not of the indices. The number after the path
  // is the line of the table's header, 6 and 1 here. A missing load is not printed, while a
  // missing tristate shows as off.
  EXPECT_EQ(o.out,
            "board 1 (Tavro) at 1-2.2: preset [\"1-2.2\"] (" + path_ +
                ":6) applied: outputs 0x03, lines 0x00000102, tristate on; block 2 counter 0 mode "
                "3\n"
                "board 0 (Tavro) at 1-2.1: preset [\"1-2.1\"] (" +
                path_ +
                ":1) applied: outputs 0x01, lines 0x00000005, tristate off; block 0 "
                "counter 1 mode 2 load 1000\n");
  // One configuration (the lines as its initial values, then the mask), one
  // write of the lines, one request per counter: nothing more.
  EXPECT_EQ(vendorRequests(left_),
            (Requests{"12 0000 0000 05 00 00 00 01", "10 0000 0000 05 00 00 00", "23 7400 03e8"}));
  EXPECT_EQ(vendorRequests(right_),
            (Requests{"12 0001 0000 02 01 00 00 03", "10 0000 0000 02 01 00 00", "21 3602 0000"}));
  EXPECT_TRUE(vendorRequests(zephal_).empty());
  EXPECT_TRUE(vendorRequests(brodny_).empty());
  sim::bus().withModel<ProgrammedBoard>(left_, [](ProgrammedBoard& m) {
    EXPECT_EQ(m.dio().outputMask(), 0x01);
    EXPECT_EQ(m.dio().latches()[0], 0x05);
    EXPECT_EQ(m.counterBlock(0).mode(1), 2);
  });
}

// A board whose preset does not fit it gets nothing, with the file, the line
// and the reason; the others get theirs.
TEST_F(OrmctlApply, EachBoardAllOrNothing) {
  // Zephal's first counter fits and its second does not, so the first must be held back too.
  // Brodny has two faults, bit 16 set where the lines are 0 to 15 and a counter on a board without
  // blocks, and both must be reported.
  write(R"([tavro]
outputs = 0x01
lines = 0x01

["serial:Z-7"]
counters = [ { block = 0, counter = 0, mode = 1, load = 10 },
             { block = 5, counter = 0, mode = 1 } ]

[brodny]
outputs = 0x03
lines = 0x10000
counters = [ { block = 0, counter = 0, mode = 9 } ]
)");
  const Outcome o = ormctl({"apply", "--config", path_});
  EXPECT_EQ(o.status, 1);
  // A refusal points at the entry at fault and not at the table's header: 7 is the second
  // counter's line, while ["serial:Z-7"] stands at 5.
  EXPECT_EQ(o.err, "ormctl: " + path_ +
                       ":7: board 2 (Zephal) at 1-3, serial Z-7: [\"serial:Z-7\"]: block 5 is "
                       "beyond its counter blocks (0 to 4); nothing applied\n"
                       "ormctl: " +
                       path_ +
                       ":11: board 3 (Brodny) at 1-4: [brodny]: lines 0x10000 do not fit its 16 "
                       "lines (0 to 0xffff); nothing applied\n"
                       "ormctl: " +
                       path_ +
                       ":12: board 3 (Brodny) at 1-4: [brodny]: it has no counter blocks; nothing "
                       "applied\n");
  // Two requests: the configuration and the write of the lines, as [tavro] has no counters. The
  // refusals of the other boards did not hold these back, although the status is 1.
  EXPECT_EQ(vendorRequests(left_).size(), 2u);
  EXPECT_EQ(vendorRequests(right_).size(), 2u);
  EXPECT_TRUE(vendorRequests(zephal_).empty());
  EXPECT_TRUE(vendorRequests(brodny_).empty());
  EXPECT_NE(o.out.find("board 0 (Tavro) at 1-2.1: preset [tavro]"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("board 1 (Tavro) at 1-2.2: preset [tavro]"), std::string::npos) << o.out;
}

// A malformed or unreadable file: its file:line and reason, status 1, and
// nothing sent to any board.
TEST_F(OrmctlApply, AFileThatCannotBeReadSendsNothing) {
  struct Case {
    const char* text;
    std::string err;
  };
  for (const Case& c : {
           Case{"[tavro]\noutputs = 1\noutput = 1\n",
                ":3: unknown key 'output' in [tavro] (a board's table holds outputs, lines, "
                "tristate and counters)\n"},
           Case{"[tavro]\nlines = \"5\"\n",
                ":2: lines must be an integer (as 0x01), not a string\n"},
           Case{"[brodny]\n[\"1-2.1\"]\n[brodny]\n", ":3: "},
       }) {
    SCOPED_TRACE(c.text);
    write(c.text);
    const Outcome o = ormctl({"apply", "--config", path_});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.err.starts_with("ormctl: " + path_ + c.err)) << o.err;
    for (const sim::BoardId board : {left_, right_, zephal_, brodny_})
      EXPECT_TRUE(vendorRequests(board).empty());
  }
  const Outcome missing = ormctl({"apply", "--config", "/nonexistent/boards.toml", "0"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "ormctl: /nonexistent/boards.toml: cannot read it: No such file or directory\n");
}

TEST_F(OrmctlApply, CheckSendsNothingAndReportsEveryTable) {
  // The tables cover a fit by location and by model, a misfit on an attached board, and names that
  // no attached board answers to. outputs has one bit per byte of lines, so 0x04 means a third
  // byte where Brodny has two, and 0x10 a fifth, which fits no model.
  write(R"(["1-2.1"]
outputs = 0x0f

[zephal]
counters = [ { block = 4, counter = 2, mode = 5 } ]

[brodny]
outputs = 0x04

["serial:elsewhere"]
lines = 0xffff

["9-9"]
outputs = 0x10

[pelvor]
lines = 0x1
)");
  const Outcome o = ormctl({"apply", "--check", "--config", path_});
  EXPECT_EQ(o.status, 1);
  const std::string p = path_;
  EXPECT_EQ(o.out, "board 0 (Tavro) at 1-2.1: preset [\"1-2.1\"] (" + p +
                       ":1) fits: outputs 0x0f, lines 0x00000000, tristate off\n"
                       "board 2 (Zephal) at 1-3, serial Z-7: preset [zephal] (" +
                       p + ":4) fits: block 4 counter 2 mode 5\n" + p +
                       ":10: [\"serial:elsewhere\"]: no board attached is named so; fits a Tavro, "
                       "Quelin, Brodny, Pelvor, Strell, Varnick, Dossel, Fennow\n" +
                       p + ":16: [pelvor] fits every Pelvor\n");
  EXPECT_EQ(o.err, "ormctl: " + p +
                       ":8: board 3 (Brodny) at 1-4: [brodny]: outputs 0x4 names bytes beyond its "
                       "2 (0 to 0x03)\n"
                       "ormctl: " +
                       p +
                       ":13: [\"9-9\"]: fits no board model (and no board attached is named so)\n");
  for (const sim::BoardId board : {left_, right_, zephal_, brodny_})
    EXPECT_TRUE(vendorRequests(board).empty());
}

TEST_F(OrmctlApply, ABoardWithoutAPresetIsLeftAlone) {
  write("[\"serial:Z-7\"]\n\n[\"1-2.1\"]\ntristate = true\n");
  // The location's table and the serial number's: the first board has one, Zephal's is empty.
  Outcome o = ormctl({"apply", "--config", path_, "serial:Z-7", "1-4", "3"});
  EXPECT_EQ(o.status, 0) << o.err;
  // The Brodny is named twice, as 1-4 and as index 3, but has one entry in the report. Board 1-2.1
  // has a table but was not named, so it is neither reported nor changed.
  EXPECT_EQ(o.out, "board 2 (Zephal) at 1-3, serial Z-7: preset [\"serial:Z-7\"] (" + path_ +
                       ":1) applied: nothing to set\n"
                       "board 3 (Brodny) at 1-4: no preset in " +
                       path_ + "; left alone\n");
  for (const sim::BoardId board : {left_, right_, zephal_, brodny_})
    EXPECT_TRUE(vendorRequests(board).empty());

  // Boards not named: those without a table are passed over.
  write("[\"9-9\"]\nlines = 1\n[pelvor]\nlines = 1\n");
  o = ormctl({"apply", "--config", path_});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "No board attached has a preset in " + path_ + ".\n");
  for (const sim::BoardId board : {left_, right_, zephal_, brodny_})
    EXPECT_TRUE(vendorRequests(board).empty());

  // A location's and a serial number's table that name one board: it gets nothing.
  sim::bus().reset();
  // reset() took the fixture's boards away, so the rest works on this board and calls ormctl::run
  // directly, as the helper would clear logs by the old ids. Index 0 is in use again.
  const sim::BoardId both =
      sim::bus().plugAt(std::make_unique<ProgrammedBoard>(kVendor, kTavro), {1, {5}}, "T-1");
  write("[\"serial:T-1\"]\nlines = 1\n[\"1-5\"]\nlines = 2\n");
  std::ostringstream out, err;
  EXPECT_EQ(ormctl::run(std::vector<std::string_view>{"apply", "--config", path_}, out, err), 1);
  EXPECT_EQ(err.str(), "ormctl: " + path_ +
                           ":1: board 0 (Tavro) at 1-5, serial T-1: [\"serial:T-1\"] and "
                           "[\"1-5\"] (line 3) both name it; nothing applied\n");
  EXPECT_TRUE(vendorRequests(both).empty());
}

TEST_F(OrmctlApply, AFailedRequestStopsThePresetAndSaysWhere) {
  write(
      "[\"1-2.1\"]\noutputs = 1\nlines = 1\ncounters = [ { block = 0, counter = 0, mode = 0 } ]\n");
  // Discovery and the serial number come first; fail the write of the lines.
  const std::size_t before = sim::bus().requests(left_).size();
  // The failing request is counted from 1 over the whole log: with 3 entries before the run, 4 is
  // the configuration and 5 the write of the lines. The helper would clear the log that before was
  // taken from.
  sim::bus().editFaults(left_, [&](sim::BoardFaults& f) {
    f.requestFailures = {{static_cast<unsigned>(before) + 2, host::kIOReturnNotResponding}};
  });
  std::ostringstream out, err;
  const int status =
      ormctl::run(std::vector<std::string_view>{"apply", "--config", path_, "1-2.1"}, out, err);
  EXPECT_EQ(status, 1);
  // No file and line here: the preset itself fitted, and the message names the step that failed
  // instead.
  EXPECT_EQ(err.str(),
            "ormctl: board 0 (Tavro) at 1-2.1: The board did not carry out the request. (the "
            "preset stopped at the lines)\n");
  const auto sent = sim::bus().requests(left_);
  ASSERT_EQ(sent.size(), before + 2);  // the counter's request was not sent
  EXPECT_EQ(sent.back().setup.bRequest, 0x10);
}

TEST(OrmctlApplyCommandLine, OptionsAndBoardsInAnyOrder) {
  using ormctl::ApplyCommand;
  using ormctl::BoardName;
  const auto parse = [](std::vector<std::string_view> args) {
    return ormctl::parseCommandLine(args);
  };
  auto r = parse({"apply"});
  ASSERT_TRUE(r.command) << r.error;
  auto command = std::get<ApplyCommand>(*r.command);
  EXPECT_FALSE(command.config || command.check);
  EXPECT_TRUE(command.boards.empty());
  r = parse({"apply", "1-2.3", "--check", "serial:X", "--config", "f.toml", "4"});
  ASSERT_TRUE(r.command) << r.error;
  command = std::get<ApplyCommand>(*r.command);
  EXPECT_EQ(command.config, "f.toml");
  EXPECT_TRUE(command.check);
  EXPECT_EQ(command.boards, (std::vector<BoardName>{{BoardName::Kind::location, "1-2.3"},
                                                    {BoardName::Kind::serial, "X"},
                                                    BoardName(4)}));
  struct Bad {
    std::vector<std::string_view> args;
    const char* error;
  };
  // The parser compares names, not boards: 1-2 given twice is refused here, while 1-4 and 3 for
  // one board pass, as the bus is needed to tell.
  for (const Bad& bad : {
           Bad{{"apply", "--config"}, "--config needs a value"},
           Bad{{"apply", "--config", ""}, "--config needs a file name"},
           Bad{{"apply", "--config", "a", "--config", "b"}, "--config is given twice"},
           Bad{{"apply", "--force"}, "unknown apply option '--force'"},
           Bad{{"apply", "-c"}, "unknown apply option '-c'"},
           Bad{{"apply", "31"}, "'31' is not a valid board index (0 to 30)"},
           Bad{{"apply", "serial:"}, "'serial:' needs the board's serial number"},
           Bad{{"apply", "1-2", "1-2"}, "board 1-2 is named twice"},
       }) {
    const auto result = parse(bad.args);
    EXPECT_FALSE(result.command);
    EXPECT_EQ(result.error, bad.error);
  }
}

}  // namespace
