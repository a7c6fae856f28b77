// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// A real application linked with the shared ormlink, on emulated programmed
// boards served through umockdev to its unmodified libusb.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "common/vendor_id.h"
#include "host/boards/programmed_board.h"
#include "host/emu/usb_emulator.h"

namespace {

using boards::ProgrammedBoard;

constexpr std::uint16_t kVendor = ORM_VENDOR_ID;

class OrmlinkOnEmulatedBoards : public ::testing::Test {
 protected:
  emu::BoardId plug(std::uint16_t product, std::uint16_t vendor = kVendor) {
    return emulator_.plug(std::make_unique<ProgrammedBoard>(vendor, product));
  }

  std::string ask(const std::string& command) {
    client_.send(command);
    return client_.readLine().value_or("<no answer>");
  }

  std::size_t requestsWith(emu::BoardId board, std::uint8_t bRequest) {
    std::size_t n = 0;
    for (const emu::RequestRecord& r : emulator_.requests(board)) n += r.setup.bRequest == bRequest;
    return n;
  }

  // Board time stands still unless a test moves it: counts are exact.
  emu::UsbEmulator emulator_{emu::EmulatorOptions{.boardTimeFollowsWallClock = false}};
  e2e::ChildProcess client_{{ORMLINK_CLIENT}};
};

TEST_F(OrmlinkOnEmulatedBoards, DiscoversBoardsInProductOrderAndServesTheirRequests) {
  const emu::BoardId brodny = plug(0x8030);
  const emu::BoardId tavro = plug(0x8001);
  plug(0xC001);                 // Mirsk
  plug(0x8001, kVendor ^ 0x1);  // another maker's board: not found
  emulator_.withModelAs<ProgrammedBoard>(brodny, [](ProgrammedBoard& b) {
    const std::array<std::uint8_t, 2> levels{0x5A, 0xC3};
    b.dio().setInputLevels(levels);
  });

  ASSERT_EQ(ask("query"), "3");
  EXPECT_EQ(ask("info 0"), "0 8001 Tavro 4 3");
  EXPECT_EQ(ask("info 1"), "0 c001 Mirsk 0 0");
  EXPECT_EQ(ask("info 2"), "0 8030 Brodny 2 0");
  EXPECT_EQ(ask("info 3"), "-3 0000 - 0 0");

  // Lines: input levels read back; latches written, then driven as outputs.
  EXPECT_EQ(ask("readall 2 2"), "0 5a c3");
  EXPECT_EQ(ask("writeall 0 11 22 33 44"), "0");
  EXPECT_EQ(ask("config 0 0 0f 11 22 33 44"), "0");
  EXPECT_EQ(ask("readall 0 4"), "0 11 22 33 44");
  emulator_.withModelAs<ProgrammedBoard>(
      tavro, [](ProgrammedBoard& b) { EXPECT_EQ(b.dio().outputMask(), 0x0F); });

  // Counters: a rate generator loaded with 0x1234 counts down once its
  // count is loaded (one clock), then one a clock.
  EXPECT_EQ(ask("modeload 0 2 1 2 1234"), "0");
  emulator_.withModelAs<ProgrammedBoard>(tavro, [](ProgrammedBoard& b) {
    EXPECT_EQ(b.counterBlock(2).mode(1), 2);
    b.advanceTime(std::chrono::microseconds(1 + 0x34));
  });
  EXPECT_EQ(ask("ctrread 0 2 1"), "0 1200");
  EXPECT_EQ(ask("ctrread 0 3 1"), "-7 0000");  // no request for a block it lacks

  // One request a call on the wire.
  EXPECT_EQ(requestsWith(tavro, ProgrammedBoard::kDioWrite), 1u);
  EXPECT_EQ(requestsWith(tavro, ProgrammedBoard::kDioConfig), 1u);
  EXPECT_EQ(requestsWith(tavro, ProgrammedBoard::kDioRead), 1u);
  EXPECT_EQ(requestsWith(tavro, ProgrammedBoard::kCounterModeLoad), 1u);
  EXPECT_EQ(requestsWith(tavro, ProgrammedBoard::kCounterRead), 1u);
  EXPECT_EQ(emulator_.requests(tavro).size(), 5u);
  EXPECT_EQ(emulator_.requests(brodny).size(), 1u);
  ask("quit");
}

TEST_F(OrmlinkOnEmulatedBoards, UnpluggedBoardAnswersMinusFourOthersKeepWorking) {
  const emu::BoardId tavro = plug(0x8001);
  const emu::BoardId brodny = plug(0x8030);
  ASSERT_EQ(ask("query"), "2");
  ASSERT_EQ(ask("readall 0 4"), "0 00 00 00 00");

  emulator_.unplug(tavro);

  EXPECT_EQ(ask("readall 0 4"), "-4 00 00 00 00");
  EXPECT_EQ(ask("info 0"), "-4 0000 - 0 0");
  EXPECT_EQ(ask("ctrread 0 0 0"), "-4 0000");
  EXPECT_EQ(ask("readall 1 2"), "0 00 00");
  EXPECT_EQ(emulator_.requests(tavro).size(), 1u);  // nothing sent after the unplug
  EXPECT_EQ(emulator_.requests(brodny).size(), 1u);

  // A new discovery no longer finds it.
  EXPECT_EQ(ask("query"), "1");
  EXPECT_EQ(ask("info 0"), "0 8030 Brodny 2 0");
  ask("quit");
}

// The status word of an answer: its first field.
std::string statusOf(const std::string& answer) {
  return answer.substr(0, answer.find(' '));
}

TEST_F(OrmlinkOnEmulatedBoards, ShortRepliesAndStallsFailTheRequestCalls) {
  const emu::BoardId tavro = plug(0x8001);
  ASSERT_EQ(ask("query"), "1");
  struct Case {
    const char* what;
    emu::BoardHabits habits;
    const char* readAll;
    const char* counterRead;
  };
  const Case cases[] = {
      // A reply one byte short completes with success on the bus; the
      // library counts it as a failed request all the same.
      {"short IN replies", {.shortInBy = 1}, "-128", "-128"},
      // A stall: the DIO calls say -128, the counter read passes on the low
      // byte of "pipe stalled" (0x4F).
      {"stalled reads",
       {.stalledRequests = {ProgrammedBoard::kDioRead, ProgrammedBoard::kCounterRead}},
       "-128",
       "79"},
      {"a well-behaved board", {}, "0", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emulator_.setHabits(tavro, c.habits);
    EXPECT_EQ(statusOf(ask("readall 0 4")), c.readAll);
    EXPECT_EQ(statusOf(ask("ctrread 0 0 0")), c.counterRead);
  }
  ask("quit");
}

TEST_F(OrmlinkOnEmulatedBoards, ANodeItMayNotOpenIsNamedOnStandardErrorOnce) {
  const emu::BoardId tavro = plug(0x8001);
  emulator_.setHabits(tavro, {.refuseOpen = true});
  e2e::ChildProcess client({ORMLINK_CLIENT}, e2e::ChildProcess::Errors::apart);
  const auto clientAsk = [&client](const std::string& command) {
    client.send(command);
    return client.readLine().value_or("<no answer>");
  };
  ASSERT_EQ(clientAsk("query"), "1");  // discovery opens nothing

  EXPECT_EQ(statusOf(clientAsk("readall 0 4")), "-128");
  EXPECT_EQ(statusOf(clientAsk("readall 0 4")), "-128");
  char node[64];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", emulator_.busNumber(tavro),
                emulator_.address(tavro));
  EXPECT_EQ(client.errorOutput(), std::string("Could not open ") + node +
                                      ": permission denied: install the udev rules, see "
                                      "docs/hardware.md\n");
  EXPECT_TRUE(emulator_.requests(tavro).empty());

  // Once the rule has given the node to the user, the board answers.
  emulator_.setHabits(tavro, {});
  EXPECT_EQ(clientAsk("readall 0 4"), "0 00 00 00 00");
  clientAsk("quit");
}

// A watch through the shared library and libusb, on an emulated board whose
// time follows the wall clock: a square wave's edges alternate and, between
// two polls that were on time, lie half a period apart within the polls'
// gaps; the board's departure and return are followed.
TEST(OrmlinkWatchOnEmulatedBoards, EdgesOfASquareWaveAndTheBoardsReturn) {
  struct Event {
    int kind, line, rising, late;
    long long gapUs, tUs, spanUs;
  };
  emu::UsbEmulator emulator;  // board time follows the wall clock
  e2e::ChildProcess client{{ORMLINK_CLIENT}};
  const auto ask = [&client](const std::string& command) {
    client.send(command);
    return client.readLine().value_or("<no answer>");
  };
  std::string lastAnswer;
  const auto events = [&ask, &lastAnswer] {
    lastAnswer = ask("events");
    std::istringstream answer(lastAnswer);
    int status = -1;
    unsigned count = 0;
    answer >> status >> count;
    EXPECT_EQ(status, 0);
    std::vector<Event> got;
    std::string field;
    while (answer >> field) {
      Event e{};
      EXPECT_EQ(std::sscanf(field.c_str(), "%d:%d:%d:%d:%lld:%lld:%lld", &e.kind, &e.line,
                            &e.rising, &e.late, &e.gapUs, &e.tUs, &e.spanUs),
                7);
      got.push_back(e);
    }
    EXPECT_EQ(got.size(), count);
    return got;
  };
  const auto squareWave = [](ProgrammedBoard& b) {
    b.dio().setSquareWave(2, std::chrono::milliseconds(40));
  };
  const emu::Placement place{1, {4}, "W-1"};
  emu::BoardId board = emulator.plug(std::make_unique<ProgrammedBoard>(kVendor, 0x8001), place);
  emulator.withModelAs<ProgrammedBoard>(board, squareWave);

  ASSERT_EQ(ask("watch 1-4 2000 4"), "0");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const std::vector<Event> first = events();
  const std::string firstAnswer = lastAnswer;
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0].kind, 1);
  std::vector<Event> edges;
  long long longestSpan = 0;  // the board's time is sampled somewhere in a read's span
  for (const Event& e : first) {
    if (e.kind == 2) edges.push_back(e);
    longestSpan = std::max(longestSpan, e.spanUs);
  }
  ASSERT_GE(edges.size(), 3u);
  for (std::size_t i = 0; i < edges.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(edges[i].line, 2);
    if (i == 0) continue;
    EXPECT_NE(edges[i].rising, edges[i - 1].rising);
    if (edges[i].late != 0 || edges[i - 1].late != 0) continue;
    // Each edge happened within its gap (and the earlier read's span) before it was seen.
    const long long apart = edges[i].tUs - edges[i - 1].tUs;
    EXPECT_LE(std::llabs(apart - 20'000),
              edges[i].gapUs + edges[i - 1].gapUs + 2 * longestSpan + 1'000)
        << firstAnswer;
  }

  emulator.unplug(board);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  board = emulator.plug(std::make_unique<ProgrammedBoard>(kVendor, 0x8001), place);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<int> kinds;
  while (std::find(kinds.begin(), kinds.end(), 5) == kinds.end() &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const Event& e : events())
      if (e.kind != 2) kinds.push_back(e.kind);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (const Event& e : events())
    if (e.kind != 2) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<int>{4, 5, 1}));  // departed, arrived, the state
  EXPECT_EQ(ask("unwatch"), "0");
}

}  // namespace
