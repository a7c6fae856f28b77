// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// ormctl's commands on boards of the simulated bus: what they send, what they
// print, and the message and exit status of each failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/vendor_id.h"
#include "host/boards/programmed_board.h"
#include "host/sim/sim_bus.h"
#include "tools/common/numbers.h"
#include "tools/ormctl/commands.h"

namespace {

using boards::ProgrammedBoard;

// Runs ormctl's commands in process against simulated boards and compares exit status, both output
// streams and the boards' own state with exact expected values. A command goes in through the
// fixture's ormctl(), which hands its arguments to ormctl::run and catches what it prints;
// onModel() then looks inside the simulated board to confirm that the command really acted. The
// bus is one object shared by the whole process, so SetUp resets it and plugs the same three
// boards before each test. The recording tests at the end build on that fixture and also read back
// the CSV or VCD file that was written. Failures are produced by editing the faults of the bus or
// of one board before the command runs.
constexpr UInt16 kVendor = ORM_VENDOR_ID;
// The three models differ in what they have, and many expected messages rest on that: Tavro has 4
// bytes of lines and 3 counter blocks, Brodny has 2 bytes and no counters, Mirsk has neither.
constexpr UInt16 kTavro = 0x8001, kMirsk = 0xC001, kBrodny = 0x8030;
// The library's sentence for a model without the lines or counters a call needs.
const std::string kNotSupported =
    "The board's model has no digital lines or no counters, whichever the call needs.\n";

// The two streams are kept apart so that a test can tell a result from a message: a failure must
// leave out untouched, and a recording puts its summary in err.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

class OrmctlRun : public ::testing::Test {
 protected:
  // The reset must come first, or boards and faults left by an earlier test would shift the
  // indexes. The order of plugging gives the locations 1-1, 1-2 and 1-3 that the expected texts
  // name.
  void SetUp() override {
    sim::bus().reset();
    tavro_ = sim::bus().plugProgrammed(kVendor, kTavro);    // index 0
    mirsk_ = sim::bus().plugProgrammed(kVendor, kMirsk);    // index 1
    brodny_ = sim::bus().plugProgrammed(kVendor, kBrodny);  // index 2
  }

  // The arguments are views, not copies, so the strings behind them must live until the call
  // returns. Literals do, and so do the path strings the recording tests keep in locals.
  static Outcome ormctl(std::vector<std::string_view> args) {
    std::ostringstream out, err;
    // The namespace and this method share a name. Before :: only namespaces and types are looked
    // up, so this calls the namespace's run and not the method itself.
    const int status = ormctl::run(args, out, err);
    return {status, out.str(), err.str()};
  }

  // What look(model) gives, looked at under the bus's lock.
  template <class Look>
  static auto onModel(sim::BoardId board, Look look) {
    // The return type is plain auto, so a reference from look is copied before the lock is
    // released. A span or pointer into the model would still point there afterwards; copy the
    // contents inside look instead.
    return sim::bus().withModel<ProgrammedBoard>(board, look);
  }

  // These are the bus's own ids, for looking at a model, its faults and its requests. Commands
  // name a board by index, location or serial number, and an index can shift when another board is
  // plugged.
  sim::BoardId tavro_{}, mirsk_{}, brodny_{};
};

TEST_F(OrmctlRun, ListShowsEveryBoardInTheLibrarysOrder) {
  const Outcome o = ormctl({"list"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out,
            "index  product  name      DIO bytes  counter blocks  location  serial\n"
            "    0  0x8001   Tavro             4               3  1-1\n"
            "    1  0xc001   Mirsk             0               0  1-2\n"
            "    2  0x8030   Brodny            2               0  1-3\n");
  // The new Tavro takes index 1 and pushes Mirsk and Brodny up, so the index is neither the order
  // of plugging nor that of location. Nor is it that of the product number, as 0xc001 stays ahead
  // of 0x8030.
  sim::bus().plugAt(std::make_unique<ProgrammedBoard>(kVendor, kTavro), {2, {1, 4}}, "T-77");
  EXPECT_EQ(ormctl({"list"}).out,
            "index  product  name      DIO bytes  counter blocks  location  serial\n"
            "    0  0x8001   Tavro             4               3  1-1\n"
            "    1  0x8001   Tavro             4               3  2-1.4     T-77\n"
            "    2  0xc001   Mirsk             0               0  1-2\n"
            "    3  0x8030   Brodny            2               0  1-3\n");

  sim::bus().reset();
  EXPECT_EQ(ormctl({"list"}).out, "No boards found.\n");
}

// A board named by location or serial is the board driven; a name that
// matches no board, or several, is refused with the boards attached.
TEST_F(OrmctlRun, NamesABoardByLocationOrSerialNumber) {
  // Bus 1, then port 7, then port 2 behind it, which is written 1-7.2. It is the same model as
  // tavro_, so a command sent to the wrong one of the two would still succeed; only the latches
  // tell them apart.
  const auto placed =
      sim::bus().plugAt(std::make_unique<ProgrammedBoard>(kVendor, kTavro), {1, {7, 2}}, "SN-2");
  struct Case {
    const char* name;
    const char* value;
    sim::BoardId board;
    sim::BoardId other;
  };
  // Each case writes a different value, so one left by an earlier case cannot pass for a new
  // write. By the third case the board at 1-7.2 holds 0x22, and it must still hold that after 0x33
  // goes to 1-1.
  for (const Case& c :
       {Case{"1-7.2", "0x11", placed, tavro_}, Case{"serial:SN-2", "0x22", placed, tavro_},
        Case{"1-1", "0x33", tavro_, placed}, Case{"0", "0x44", tavro_, placed}}) {
    SCOPED_TRACE(c.name);
    const std::uint8_t before = onModel(c.other, [](auto& m) { return m.dio().latches()[0]; });
    const Outcome o = ormctl({"lines", c.name, c.value});
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(onModel(c.board, [](auto& m) { return m.dio().latches()[0]; }),
              std::stoul(c.value, nullptr, 16));
    EXPECT_EQ(onModel(c.other, [](auto& m) { return m.dio().latches()[0]; }), before);
  }
  // This second SN-2 makes the serial number ambiguous. It must be plugged after the loop above,
  // where serial:SN-2 still has to name one board.
  sim::bus().plugAt(std::make_unique<ProgrammedBoard>(kVendor, kBrodny), {1, {8}}, "SN-2");
  // The refusal lists boards in index order, each with the location and, where it has one, the
  // serial number in the very form the command line accepts.
  const std::string attached =
      "  board 0 (Tavro) at 1-1\n"
      "  board 1 (Tavro) at 1-7.2, serial:SN-2\n"
      "  board 2 (Mirsk) at 1-2\n"
      "  board 3 (Brodny) at 1-3\n"
      "  board 4 (Brodny) at 1-8, serial:SN-2\n";
  struct Refused {
    const char* name;
    std::string err;
  };
  for (const Refused& c :
       {Refused{"1-9",
                "ormctl: board 1-9: no board is plugged there. Boards attached:\n" + attached},
        Refused{"serial:nope",
                "ormctl: board serial:nope: no board has that serial number. Boards attached:\n" +
                    attached},
        Refused{"serial:SN-2",
                "ormctl: board serial:SN-2: 2 boards have that serial number. Boards "
                "attached:\n" +
                    attached}}) {
    SCOPED_TRACE(c.name);
    const Outcome o = ormctl({"lines", c.name});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, c.err);
  }
}

// The steps build on each other: the final read of 0x8001a5c3 is the sum of the 16-bit write, the
// single line and the single byte. Removing or reordering a step changes the later expected texts.
TEST_F(OrmctlRun, WritesAndReadsLinesInEveryForm) {
  // Outputs first, so that the lines read back what was written.
  Outcome o = ormctl({"config", "0", "--mask", "0x0f", "--initial", "0x11"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "board 0 (Tavro): lines configured: output mask 0x0f, initial values 0x00000011, "
            "tristate off\n");
  // The mask has one bit per byte of lines, not per line, so 0x0f makes all 32 lines outputs.
  EXPECT_EQ(onModel(tavro_, [&](auto& m) { return m.dio().outputMask(); }), 0x0F);
  EXPECT_EQ(onModel(tavro_, [&](auto& m) { return m.dio().latches()[0]; }), 0x11);

  o = ormctl({"lines", "0", "0xa5c3"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "board 0 (Tavro): lines 31-0 set to 0x0000a5c3\n");
  const std::array<std::uint8_t, 4> written{0xC3, 0xA5, 0, 0};
  EXPECT_TRUE(std::ranges::equal(onModel(tavro_,
                                         [](auto& m) {
                                           // The latches are copied into a vector here, while the
                                           // lock is held, because the comparison happens after
                                           // onModel has returned.
                                           const auto held = m.dio().latches();
                                           return std::vector<std::uint8_t>(held.begin(),
                                                                            held.end());
                                         }),
                                 written));

  ASSERT_EQ(ormctl({"line", "0", "31", "1"}).status, 0);
  ASSERT_EQ(ormctl({"byte", "0", "2", "0b1"}).status, 0);
  EXPECT_EQ(onModel(tavro_, [&](auto& m) { return m.dio().latches()[3]; }), 0x80);
  EXPECT_EQ(onModel(tavro_, [&](auto& m) { return m.dio().latches()[2]; }), 0x01);

  EXPECT_EQ(ormctl({"lines", "0"}).out,
            "board 0 (Tavro): lines 31-0 = 0x8001a5c3 = 10000000 00000001 10100101 11000011\n");
  EXPECT_EQ(ormctl({"byte", "0", "1"}).out,
            "board 0 (Tavro): byte 1 (lines 15-8) = 0xa5 = 10100101\n");
  EXPECT_EQ(ormctl({"line", "0", "30"}).out, "board 0 (Tavro): line 30 = 0\n");
  EXPECT_EQ(ormctl({"line", "0", "31"}).out, "board 0 (Tavro): line 31 = 1\n");
}

TEST_F(OrmctlRun, ReadsInputLevelsAndSetsTristate) {
  const std::array<std::uint8_t, 2> levels{0x5A, 0xC3};
  onModel(brodny_, [&](auto& m) { m.dio().setInputLevels(levels); });
  EXPECT_EQ(ormctl({"lines", "2"}).out,
            "board 2 (Brodny): lines 15-0 = 0xc35a = 11000011 01011010\n");

  ASSERT_EQ(ormctl({"config", "2", "--tristate", "--mask", "3"}).status, 0);
  EXPECT_TRUE(onModel(brodny_, [&](auto& m) { return m.dio().tristate(); }));
  EXPECT_EQ(onModel(brodny_, [&](auto& m) { return m.dio().outputMask(); }), 0x03);
}

TEST_F(OrmctlRun, SetsModesLoadsAndReadsCounters) {
  Outcome o = ormctl({"counter", "0", "2", "1", "mode", "2", "load", "5000"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "board 0 (Tavro): block 2 counter 1 set to mode 2, loaded with 5000 (0x1388)\n");
  EXPECT_EQ(onModel(tavro_, [&](auto& m) { return m.counterBlock(2).mode(1); }), 2);

  // Without this step the count could still stand at 5000, and the read below could not tell a
  // running counter from the value just loaded.
  sim::bus().advance(sim::Millis(1));  // the counter counts on board time
  // The expected text is built from the count the model holds rather than from a fixed number.
  // That works only while board time stands still between this look and the command's read.
  const std::uint16_t count = onModel(tavro_, [&](auto& m) { return m.counterBlock(2).count(1); });
  ASSERT_LT(count, 5000);
  o = ormctl({"counter", "0", "2", "1"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "board 0 (Tavro): block 2 counter 1 = " + std::to_string(count) + " (" +
                       tools::hex(count, 4) + ")\n");

  // Without a load the message ends after the mode, so a user can see that no count was written.
  o = ormctl({"counter", "0", "0", "0", "mode", "3"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "board 0 (Tavro): block 0 counter 0 set to mode 3\n");
  EXPECT_EQ(onModel(tavro_, [&](auto& m) { return m.counterBlock(0).mode(0); }), 3);
}

TEST_F(OrmctlRun, EveryFailureHasItsMessageAndStatus) {
  struct Case {
    std::vector<std::string_view> args;
    int status;
    std::string err;
  };
  // Status 1 is for a command that is well formed but that the board or the bus cannot satisfy;
  // status 2, with the usage line, is for one that cannot be parsed. So index 30 gives 1, being a
  // valid index with no board, while x gives 2. Numbers too large for a byte must be refused
  // whole: 0x100 cut to 8 bits would be 0, a mask that fits.
  const Case cases[] = {
      {{"lines", "3"},
       1,
       "ormctl: board 3: No board has that index; 'ormctl list' shows the boards found.\n"},
      {{"lines", "30"},
       1,
       "ormctl: board 30: No board has that index; 'ormctl list' shows the boards found.\n"},
      {{"lines", "1"}, 1, "ormctl: board 1 (Mirsk): " + kNotSupported},
      {{"counter", "2", "0", "0"}, 1, "ormctl: board 2 (Brodny): " + kNotSupported},
      {{"line", "2", "16", "1"},
       1,
       "ormctl: board 2 (Brodny): The line number is beyond the board's digital lines (lines 0 to "
       "15).\n"},
      // Past what one byte holds: not wrapped round to a line the board has.
      {{"line", "2", "256"},
       1,
       "ormctl: board 2 (Brodny): The line number is beyond the board's digital lines (lines 0 to "
       "15).\n"},
      {{"byte", "2", "2"},
       1,
       "ormctl: board 2 (Brodny): The byte number is beyond the board's digital lines (bytes 0 to "
       "1).\n"},
      {{"byte", "1", "0"}, 1, "ormctl: board 1 (Mirsk): " + kNotSupported},
      {{"counter", "0", "3", "0"},
       1,
       "ormctl: board 0 (Tavro): The board has no counter block with that number (blocks 0 to "
       "2).\n"},
      {{"counter", "0", "259", "0"},
       1,
       "ormctl: board 0 (Tavro): The board has no counter block with that number (blocks 0 to "
       "2).\n"},
      {{"counter", "0", "0", "3"},
       1,
       "ormctl: board 0 (Tavro): The counter number must be 0, 1 or 2.\n"},
      {{"lines", "2", "0x10000"},
       1,
       "ormctl: board 2 (Brodny): 0x10000 does not fit its 16 lines (0 to 0xffff).\n"},
      {{"config", "2", "--initial", "0x1ffff"},
       1,
       "ormctl: board 2 (Brodny): initial values 0x1ffff do not fit its 16 lines (0 to 0xffff).\n"},
      // The mask is checked against the board's bytes as the values are.
      {{"config", "2", "--mask", "0x4"},
       1,
       "ormctl: board 2 (Brodny): output mask 0x4 names bytes beyond its 2 (0 to 0x03).\n"},
      {{"config", "0", "--mask", "0x1f"},
       1,
       "ormctl: board 0 (Tavro): output mask 0x1f names bytes beyond its 4 (0 to 0x0f).\n"},
      {{"config", "0", "--mask", "0x100"},
       1,
       "ormctl: board 0 (Tavro): output mask 0x100 names bytes beyond its 4 (0 to 0x0f).\n"},
      {{"lines", "x"},
       2,
       "ormctl: 'x' is not a valid board index (0 to 30)\n"
       "usage: ormctl list | lines|byte|line|config|counter|record|watch BOARD ... (ormctl "
       "--help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const Outcome o = ormctl(c.args);
    EXPECT_EQ(o.status, c.status);
    // The whole text is compared, not a part, so a change to the library's sentences or to the
    // ranges they quote has to be made here as well.
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
  // None of these reached a board.
  for (const sim::BoardId board : {tavro_, mirsk_, brodny_})
    EXPECT_TRUE(sim::bus().requests(board).empty());
}

TEST_F(OrmctlRun, ReportsFailedRequestsAndDiscovery) {
  // The first request the Tavro sees fails, then the second.
  sim::bus().editFaults(tavro_, [](sim::BoardFaults& f) {
    // Each pair gives the number of the request, counted from 1, and the host's result for it. The
    // lines command uses up the first and the counter command the second, so the two must stay in
    // this order.
    f.requestFailures = {{1, host::kIOReturnNotResponding}, {2, host::kIOReturnNotResponding}};
  });
  Outcome o = ormctl({"lines", "0"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "ormctl: board 0 (Tavro): The board did not carry out the request.\n");
  // The same host result reads differently here: a counter read reports the host's status byte,
  // and 0xed is the low byte of IOKit's not-responding code.
  o = ormctl({"counter", "0", "0", "0"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "ormctl: board 0 (Tavro): The board's request failed with host status byte 0xed.\n");

  sim::bus().editFaults([&](sim::BusFaults& f) { f.masterPortNull = true; });
  o = ormctl({"list"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "ormctl: The host's USB services could not be reached.\n");

  // A host that cannot be asked is a failure, not "No boards found."
  sim::bus().editFaults([](sim::BusFaults& f) {
    // The earlier fault has to be cleared first. With the master port still null, the command
    // would stop there with the previous message and never reach the notification port.
    f = {};
    f.notificationPortNull = true;
  });
  o = ormctl({"list"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "ormctl: The host could not be asked for boards (its notification port or a search "
            "for boards failed).\n");
}

TEST_F(OrmctlRun, HelpNeedsNoBoards) {
  // With this fault in place any attempt to reach the bus would fail as list does, so a status of
  // 0 shows that help is answered before boards are looked for.
  sim::bus().editFaults([&](sim::BusFaults& f) { f.masterPortNull = true; });
  const Outcome o = ormctl({"--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("usage:"), std::string::npos);
  // Every option the program takes is listed.
  for (const char* option : {"--help", "--version", "--output", "--interval", "--duration"})
    EXPECT_NE(o.out.find(option), std::string::npos) << option;
}

}  // namespace

namespace {

// A file that cannot be opened gives no text instead of an error, so a missing recording shows up
// as a failed comparison in the caller.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class OrmctlRecord : public OrmctlRun {
 protected:
  // The test's name is part of the path, so the tests do not write over each other's files.
  // Leftovers of an earlier run are removed because one test proves that no file was made by
  // failing to open it; removing a file that is not there does no harm.
  void SetUp() override {
    OrmctlRun::SetUp();
    path_ = ::testing::TempDir() + "ormctl_record_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::remove((path_ + ".csv").c_str());
    std::remove((path_ + ".vcd").c_str());
  }
  std::string path_;
};

TEST_F(OrmctlRecord, RecordsTheLinesAndCountersTheBoardHas) {
  const std::array<std::uint8_t, 2> levels{0x5A, 0xC3};
  onModel(brodny_, [&](auto& m) { m.dio().setInputLevels(levels); });
  const std::string csv = path_ + ".csv";
  // No format is given, so the ending of the file name decides it. With no --counter either, what
  // gets recorded is the lines.
  Outcome o = ormctl({"record", "2", "--samples", "3", "--output", csv});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  // A CSV file (or a VCD of lines alone): no note about sigrok-cli.
  EXPECT_TRUE(o.err.starts_with("ormctl: board 2 (Brodny): 3 samples in ")) << o.err;
  // Only the start and end of the summary are compared, since the time between them differs from
  // run to run.
  EXPECT_TRUE(o.err.ends_with(", 0 late; written to " + csv + "\n")) << o.err;
  const std::string text = readFile(csv);
  EXPECT_TRUE(text.starts_with("time_s,lines,start_utc,location,serial\n0.000000,0xc35a,20"))
      << text;
  // The first row, after the start time, names where the board is plugged
  // (it has no serial number).
  const std::string location = host::locationName(sim::bus().location(brodny_));
  EXPECT_NE(text.find("Z," + location + ",\n"), std::string::npos) << text;
  // Four line ends: the header and three samples.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  // One whole-image read a sample, nothing else.
  const auto requests = sim::bus().requests(brodny_);
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) EXPECT_EQ(request.setup.bRequest, 0x11);

  // Counters only: no lines column, no line requests.
  ASSERT_EQ(ormctl({"counter", "0", "1", "2", "mode", "2", "load", "1234"}).status, 0);
  sim::bus().advance(sim::Millis(1));  // the counter counts on board time
  const std::uint16_t count = onModel(tavro_, [&](auto& m) { return m.counterBlock(1).count(2); });
  ASSERT_LT(count, 1234);
  // VCD writes a vector in binary and allows leading zeros to be left out, so the expected digits
  // are built from the lowest bit up, each put in front: 6 gives 0, then 10, then 110.
  std::string bits;
  for (unsigned v = count; v != 0; v >>= 1)
    bits.insert(bits.begin(), static_cast<char>('0' + (v & 1)));
  // Setting and loading the counter sent requests of their own. They are dropped here so that the
  // check at the end sees only those of the recording.
  sim::bus().clearRequests(tavro_);
  const std::string vcd = path_ + ".vcd";
  // 1:2 is block 1, counter 2. Naming a counter replaces the default choice, so the lines are left
  // out unless asked for.
  o = ormctl({"record", "0", "--counter", "1:2", "--samples", "2", "--output", vcd});
  ASSERT_EQ(o.status, 0) << o.err;
  // A VCD with counters: one note, first, on how to get a file sigrok-cli reads.
  const std::string note =
      "ormctl: note: sigrok-cli cannot read a VCD file with counters (16-bit vectors); for a "
      "file it reads, record to a sigrok session file (--format sr)\n";
  EXPECT_TRUE(o.err.starts_with(note)) << o.err;
  // The search starts just past the first note, so a second one anywhere later fails the test.
  EXPECT_EQ(o.err.find("note:", note.size()), std::string::npos) << o.err;
  const std::string dump = readFile(vcd);
  EXPECT_TRUE(dump.starts_with("$date 20")) << dump;
  EXPECT_NE(dump.find("$var wire 16 ! block1_counter2 $end\n"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("line0"), std::string::npos);
  EXPECT_NE(dump.find("$dumpvars\nb" + bits + " !\n$end\n"), std::string::npos) << dump;
  for (const auto& request : sim::bus().requests(tavro_)) EXPECT_EQ(request.setup.bRequest, 0x20);
}

TEST_F(OrmctlRecord, RefusesWhatTheBoardCannotRecordBeforeMakingAFile) {
  struct Case {
    std::vector<std::string_view> args;
    std::string err;
  };
  const std::string csv = path_ + ".csv";
  const Case cases[] = {
      {{"record", "1", "--samples", "1", "--output", csv},
       "ormctl: board 1 (Mirsk): " + kNotSupported},
      {{"record", "2", "--counter", "0:0", "--samples", "1", "--output", csv},
       "ormctl: board 2 (Brodny): " + kNotSupported},
      {{"record", "0", "--counter", "3:0", "--samples", "1", "--output", csv},
       "ormctl: board 0 (Tavro): The board has no counter block with that number (blocks 0 to "
       "2).\n"},
      {{"watch", "1"}, "ormctl: board 1 (Mirsk): " + kNotSupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const Outcome o = ormctl(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, c.err);
    // Opening for reading does not create the file, and SetUp has removed any old one, so a file
    // found here was made by the refused command.
    EXPECT_FALSE(std::ifstream(csv).is_open());
  }
}

TEST_F(OrmctlRecord, AFailedRequestEndsItWithTheFileCompleteAndStatusOne) {
  sim::bus().editFaults(tavro_, [&](sim::BoardFaults& f) {
    // Each sample takes one request, so with the third failing two of the ten samples are
    // complete, which is the number in the summary.
    f.requestFailures = {{3, host::kIOReturnNotResponding}};
  });
  const std::string vcd = path_ + ".vcd";
  const Outcome o = ormctl({"record", "0", "--samples", "10", "--output", vcd});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(
      o.err.starts_with("ormctl: board 0 (Tavro): The board did not carry out the request.\n"
                        "ormctl: board 0 (Tavro): 2 samples in "))
      << o.err;
  // The samples taken before the failure must still form a readable file: a finished header, the
  // first values at time 0, and a last line that is not cut short.
  const std::string dump = readFile(vcd);
  EXPECT_NE(dump.find("$enddefinitions $end\n#0\n$dumpvars\n"), std::string::npos) << dump;
  EXPECT_EQ(dump.back(), '\n');
}

TEST_F(OrmctlRecord, AnOutputThatCannotBeMadeOrWrittenIsAFailure) {
  Outcome o = ormctl({"record", "0", "--samples", "1", "--output", "/nonexistent/dir/r.csv"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "ormctl: cannot create /nonexistent/dir/r.csv: No such file or directory\n");
  // A device that is always full.
  o = ormctl({"record", "0", "--samples", "1", "--format", "csv", "--output", "/dev/full"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "ormctl: cannot write /dev/full: No space left on device\n"
            "ormctl: board 0 (Tavro): 1 samples taken; /dev/full is incomplete\n");
}

}  // namespace
