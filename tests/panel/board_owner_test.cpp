// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The board owner on the simulated bus: commands that wait too long, a
// discovery that fails, boards whose index changes as others leave, and the
// events, totals and history that come from each board's watch. The bus
// clock is virtual: a test moves it a poll at a time and waits for the event
// that poll makes.
#include "tools/ormpanel/board_owner.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/vendor_id.h"
#include "host/boards/programmed_board.h"
#include "host/sim/sim_bus.h"
#include "library/ormlink.h"
#include "tools/common/file_descriptor.h"
#include "tools/ormpanel/board_json.h"
#include "tools/ormpanel/board_names.h"
#include "tools/ormpanel/command_queue.h"
#include "tools/ormpanel/frequency_gate.h"
#include "tools/ormpanel/preset_state.h"

namespace ormpanel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr UInt16 kTavro = 0x8001;   // 32 lines, 3 counter blocks
constexpr UInt16 kBrodny = 0x8030;  // 16 lines

// ---- The command queue ---------------------------------------------------------

TEST(PanelCommandQueue, ACommandNotStartedWhenItsCallerGivesUpNeverRuns) {
  CommandQueue queue({20ms, 5000ms});
  std::atomic<int> runs{0};
  const Outcome outcome = queue.submit([&] {
    ++runs;
    return jsonOutcome(1);
  });
  EXPECT_EQ(outcome.status, 503);
  EXPECT_NE(outcome.body.find("nothing was done"), std::string::npos) << outcome.body;
  queue.runQueued();  // the owner thread comes to the queue late
  EXPECT_EQ(runs, 0);
}

TEST(PanelCommandQueue, ACommandStartedBeforeItsCallerGivesUpAnswersWhatItDid) {
  CommandQueue queue({20ms, 20000ms});
  std::atomic<int> runs{0};
  std::jthread owner([&](std::stop_token stop) {
    queue.waitForWork(stop, Clock::now() + 20s);
    queue.runQueued();
  });
  // The command outlasts the wait to start: a USB request may take seconds.
  const Outcome outcome = queue.submit([&] {
    ++runs;
    std::this_thread::sleep_for(200ms);
    return jsonOutcome(7);
  });
  EXPECT_EQ(outcome.status, 200);
  EXPECT_EQ(outcome.body, "7\n");
  EXPECT_EQ(runs, 1);
}

TEST(PanelCommandQueue, CommandsLeftAtShutdownAreRefusedWithoutRunning) {
  std::atomic<int> runs{0};
  std::optional<Outcome> outcome;
  {
    auto queue = std::make_unique<CommandQueue>(CommandWaits{20000ms, 20000ms});
    std::jthread caller([&] {
      outcome = queue->submit([&] {
        ++runs;
        return jsonOutcome(1);
      });
    });
    // The caller's command is queued once waitForWork returns at once.
    queue->waitForWork(std::stop_token{}, Clock::now() + 20s);
    queue.reset();
  }
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->status, 503);
  EXPECT_EQ(runs, 0);
}

// The owner waits on its watches' descriptors beside the queue: a wait ends
// when one is readable or a stop is asked, long before its deadline.
TEST(PanelCommandQueue, AWaitEndsWhenADescriptorIsReadableOrAStopIsAsked) {
  CommandQueue queue({20ms, 5000ms});
  const tools::FileDescriptor watch(eventfd(0, EFD_CLOEXEC));
  ASSERT_TRUE(watch.valid());
  const std::array<int, 1> readable{watch.get()};
  struct Case {
    const char* what;
    std::function<void(std::stop_source&)> wake;
  };
  const Case cases[] = {
      {"a descriptor readable",
       [&](std::stop_source&) {
         const std::uint64_t one = 1;
         ASSERT_EQ(write(watch.get(), &one, sizeof one), 8);
       }},
      {"a stop asked", [](std::stop_source& stop) { stop.request_stop(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::stop_source stop;
    const auto start = Clock::now();
    std::jthread waker([&] {
      std::this_thread::sleep_for(20ms);
      c.wake(stop);
    });
    queue.waitForWork(stop.get_token(), start + 60s, readable);
    EXPECT_LT(Clock::now() - start, 30s) << "the wait ran to its deadline";
  }
}

// A counter is sent only when it changes: a gate's worth of good polls
// since its last change say it counted nothing, once; failed polls read
// nothing and say nothing.
TEST(PanelFrequencyGate, OnlyAGateOfGoodPollsSaysACounterStoodStill) {
  constexpr std::int64_t kMs = 1'000'000;
  struct Case {
    const char* what;
    std::uint64_t polls;   // since the change
    std::uint64_t failed;  // of them
    bool still;
  };
  const Case cases[] = {
      {"nine good polls", 9, 0, false},
      {"ten good polls: a gate", 10, 0, true},
      {"sixteen, six of them failed", 16, 6, true},
      {"fifteen, six of them failed", 15, 6, false},
      {"all failed", 30, 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrequencyGate gate(100 * kMs, false);
    OrmEvent change{};
    change.kind = ORM_EVENT_STATE;
    change.source = ORM_SOURCE_COUNTER;
    change.poll = 5;
    ASSERT_FALSE(gate.add(change, 2));
    const auto reading = gate.unchanged(5 + c.polls, 2 + c.failed, 10 * kMs);
    ASSERT_EQ(reading.has_value(), c.still);
    if (!c.still) continue;
    EXPECT_EQ(reading->hertz, 0.0);
    EXPECT_DOUBLE_EQ(reading->uncertainty, 10.0) << "one count over the gate";
    EXPECT_FALSE(gate.unchanged(5 + c.polls + 20, 2 + c.failed, 10 * kMs)) << "said once";
    // Counting again, long after: the gate starts at the change, not before
    // the time it stood still.
    change.kind = ORM_EVENT_COUNTER;
    change.poll = 60;
    change.t_mono_ns = 600 * kMs;
    change.total = 10;
    EXPECT_FALSE(gate.add(change, 2));
    change.poll = 70;
    change.t_mono_ns = 700 * kMs;
    change.total = 1010;
    const auto counted = gate.add(change, 2);
    ASSERT_TRUE(counted);
    ASSERT_TRUE(counted->hertz);
    EXPECT_DOUBLE_EQ(*counted->hertz, 10'000.0);
  }
}

// ---- The owner on the simulated bus ------------------------------------------------

class PanelOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::bus().reset();
    ASSERT_GE(queryDevices(), 0);
    settings_.interval = 1ms;
    settings_.rescan = 5ms;
  }
  void TearDown() override { sim::bus().reset(); }

  sim::BoardId plug(UInt16 productID) {
    return sim::bus().plugProgrammed(ORM_VENDOR_ID, productID);
  }
  BoardOwner& start() {
    subscription_ = events_.subscribe();
    owner_ = std::make_unique<BoardOwner>(settings_, events_, metrics_);
    owner_->waitForFirstPoll();
    return *owner_;
  }
  // Waits (bounded) until `holds` is true of a snapshot; the last one.
  std::shared_ptr<const Snapshot> until(const char* what,
                                        const std::function<bool(const Snapshot&)>& holds) {
    const auto end = Clock::now() + 20s;
    for (;;) {
      auto snapshot = owner_->snapshot();
      if (holds(*snapshot)) return snapshot;
      if (Clock::now() > end) {
        ADD_FAILURE() << "never seen: " << what;
        return snapshot;
      }
      std::this_thread::sleep_for(2ms);
    }
  }
  // The data of every event named `name` published since the last forget().
  std::vector<nlohmann::json> events(const std::string& name) {
    while (std::optional<EventText> event = subscription_->next(0ms)) seen_.push_back(**event);
    std::vector<nlohmann::json> found;
    const std::string head = "event: " + name + "\ndata: ";
    for (const std::string& text : seen_)
      if (text.starts_with(head)) found.push_back(nlohmann::json::parse(text.substr(head.size())));
    return found;
  }
  void forget() {
    events("");
    seen_.clear();
  }
  // Moves the bus clock by `by`, `times` times, each time waiting (bounded)
  // for one more `name` event: the watch polled at the new time and the
  // owner took what it saw.
  void stepEach(sim::Millis by, int times, const std::string& name) {
    for (int i = 0; i < times; ++i) {
      const std::size_t before = events(name).size();
      sim::bus().advance(by);
      const auto end = Clock::now() + 20s;
      while (events(name).size() == before) {
        if (Clock::now() > end) return ADD_FAILURE() << "no " << name << " event after a step";
        std::this_thread::sleep_for(1ms);
      }
    }
  }

  OwnerSettings settings_;
  EventHub events_{4, 100000};
  Metrics metrics_;
  std::shared_ptr<Subscription> subscription_;
  std::unique_ptr<BoardOwner> owner_;
  std::vector<std::string> seen_;
};

TEST_F(PanelOwnerTest, AFailedDiscoveryKeepsTheBoardsShowsTheErrorAndIsTriedAgain) {
  const sim::BoardId tavro = plug(kTavro);
  plug(kBrodny);
  BoardOwner& owner = start();
  ASSERT_EQ(owner.configure("0", {0b0001, 0x5, false}).status, 200);
  forget();

  sim::bus().editFaults([](sim::BusFaults& f) { f.masterPortStatus = host::kIOReturnError; });
  auto failing = until("the failure, twice", [&](const Snapshot& s) {
    return !s.discoveryError.empty() && metrics_.discoveryFailures.load() >= 2;
  });
  EXPECT_NE(failing->discoveryError.find(ormStatusText(ORM_NO_MASTER_PORT)), std::string::npos)
      << failing->discoveryError;
  ASSERT_EQ(failing->boards.size(), 2U);
  for (const BoardState& board : failing->boards) EXPECT_TRUE(board.connected) << board.name;
  EXPECT_EQ(failing->boards[0].outputs, 0b0001U);
  EXPECT_TRUE(events("board").empty()) << "no board was announced as gone";
  const std::string metrics = renderMetrics(*failing, metrics_);
  EXPECT_NE(metrics.find("\normel_discovery_failing 1\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("\normel_discovery_failures_total "), std::string::npos) << metrics;
  // A command is refused with the reason and asks nothing of the board.
  const std::size_t asked = sim::bus().requests(tavro).size();
  const Outcome refused = owner.setLines("0", 1);
  EXPECT_EQ(refused.status, 503);
  EXPECT_NE(refused.body.find("Looking for boards failed"), std::string::npos) << refused.body;
  EXPECT_EQ(sim::bus().requests(tavro).size(), asked);

  sim::bus().editFaults([](sim::BusFaults& f) { f.masterPortStatus = host::kIOReturnSuccess; });
  auto recovered =
      until("the recovery", [](const Snapshot& s) { return s.discoveryError.empty(); });
  ASSERT_EQ(recovered->boards.size(), 2U);
  EXPECT_TRUE(recovered->boards[0].connected);
  EXPECT_EQ(recovered->boards[0].outputs, 0b0001U) << "the board's settings are kept";
  EXPECT_NE(renderMetrics(*recovered, metrics_).find("\normel_discovery_failing 0\n"),
            std::string::npos);
  const auto discovery = events("discovery");
  ASSERT_GE(discovery.size(), 2U);
  EXPECT_TRUE(discovery.front()["error"].is_string());
  EXPECT_TRUE(discovery.back()["error"].is_null());
}

TEST_F(PanelOwnerTest, EveryBoardWhoseIndexChangesIsAnnouncedAndAGoneBoardHasNone) {
  // The Tavro comes first in the library's table, whatever the plug order.
  const sim::BoardId brodny = plug(kBrodny);
  const sim::BoardId tavro = plug(kTavro);
  const std::string brodnyName = host::locationName(sim::bus().location(brodny));
  const std::string tavroName = host::locationName(sim::bus().location(tavro));
  start();
  const auto indexOf = [](const Snapshot& s, const std::string& name) -> std::optional<int> {
    for (const BoardState& board : s.boards)
      if (board.name == name) return board.index;
    return std::nullopt;
  };
  ASSERT_EQ(indexOf(*owner_->snapshot(), tavroName), 0);
  ASSERT_EQ(indexOf(*owner_->snapshot(), brodnyName), 1);
  forget();

  sim::bus().unplug(tavro);
  until("the Brodny at index 0", [&](const Snapshot& s) { return indexOf(s, brodnyName) == 0; });
  auto board = events("board");
  const auto announced = [&](const std::string& name, const nlohmann::json& index) {
    return std::ranges::any_of(
        board, [&](const nlohmann::json& e) { return e["name"] == name && e["index"] == index; });
  };
  EXPECT_TRUE(announced(tavroName, nullptr)) << "the gone Tavro keeps no index";
  EXPECT_FALSE(announced(tavroName, 0)) << "no event shows the gone Tavro at index 0";
  EXPECT_TRUE(announced(brodnyName, 0));

  forget();
  sim::bus().plugProgrammed(ORM_VENDOR_ID, kTavro);
  until("the Brodny back at index 1",
        [&](const Snapshot& s) { return indexOf(s, brodnyName) == 1; });
  board = events("board");
  EXPECT_TRUE(announced(brodnyName, 1));
  EXPECT_TRUE(announced(tavroName, 0));
}

TEST_F(PanelOwnerTest, AFailedRequestIsToldInTheLibrarysOwnSentence) {
  const sim::BoardId tavro = plug(kTavro);
  BoardOwner& owner = start();
  const auto next = static_cast<unsigned>(sim::bus().requests(tavro).size() + 1);
  sim::bus().editFaults(tavro, [&](sim::BoardFaults& f) {
    f.requestFailures[next] = host::kIOReturnError;
    f.requestFailures[next + 1] = host::kIOReturnError;  // a poll may come first
  });
  const Outcome failed = owner.configure("0", {0b0001, 0, false});
  ASSERT_EQ(failed.status, 502) << failed.body;
  EXPECT_EQ(nlohmann::json::parse(failed.body)["error"],
            std::string("Configuring the lines: ") + ormStatusText(ORM_REQUEST_FAILED));
}

// The vendor requests that change a board (host to device), as the log counts them.
std::size_t writesTo(sim::BoardId board) {
  std::size_t count = 0;
  for (const sim::RequestRecord& r : sim::bus().requests(board))
    if ((r.setup.bmRequestType & 0xE0) == 0x40) ++count;
  return count;
}

TEST_F(PanelOwnerTest, ALineOfAnInputByteIsRefusedAndNotWritten) {
  const sim::BoardId tavro = plug(kTavro);
  BoardOwner& owner = start();
  ASSERT_EQ(owner.configure("0", {0b0001, 0, false}).status, 200);
  const std::size_t written = writesTo(tavro);  // the owner's polls go on meanwhile
  const Outcome refused = owner.setLine("0", 31, true);
  EXPECT_EQ(refused.status, 409) << refused.body;
  EXPECT_NE(refused.body.find("input"), std::string::npos) << refused.body;
  EXPECT_EQ(writesTo(tavro), written);
  EXPECT_EQ(owner.setLine("0", 7, true).status, 200);
}

// The watch may read the lines just before a write and queue what it saw
// just after the write's read-back. Each round below lets the watch poll
// while a line is written, then lets the owner take what was queued: the
// answer, the snapshot and every lines event after the read-back's show the
// line as written, never as it was before.
TEST_F(PanelOwnerTest, AWritesReadBackIsNeverFollowedByLinesReadBeforeIt) {
  plug(kTavro);
  BoardOwner& owner = start();
  ASSERT_EQ(owner.configure("0", {0b0001, 0, false}).status, 200);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const std::uint64_t high = round % 2 == 0 ? 1 : 0;
    forget();
    std::jthread poll([] { sim::bus().advance(1ms); });  // one poll of the watch
    const Outcome answer = owner.setLine("0", 0, high != 0);
    poll.join();
    ASSERT_EQ(answer.status, 200) << answer.body;
    ASSERT_EQ(nlohmann::json::parse(answer.body)["lines"].get<std::uint64_t>() & 1, high);
    // The clock stands: nothing newer comes while the owner takes the rest.
    std::this_thread::sleep_for(4ms);
    ASSERT_EQ(owner.snapshot()->boards.at(0).lines & 1, high);
    const auto lines = events("lines");
    const auto readBack = std::ranges::find_if(
        lines, [](const nlohmann::json& e) { return e.value("read_back", false); });
    ASSERT_NE(readBack, lines.end()) << "the read-back is sent as a lines event";
    for (auto later = readBack; later != lines.end(); ++later)
      ASSERT_EQ((*later)["value"].get<std::uint64_t>() & 1, high) << *later;
  }
}

// Lines that change together in one poll: an edge each, and one lines event
// with the image after them all (never one of the images between).
TEST_F(PanelOwnerTest, OnePollsEdgesMakeOneLinesEvent) {
  const sim::BoardId tavro = plug(kTavro);
  start();
  const std::array<std::uint8_t, 4> low{0x0F, 0, 0, 0};
  sim::bus().withModel<boards::ProgrammedBoard>(tavro,
                                                [&](auto& b) { b.dio().setInputLevels(low); });
  stepEach(1ms, 1, "lines");
  forget();
  const std::array<std::uint8_t, 4> high{0xF0, 0, 0, 0};
  sim::bus().withModel<boards::ProgrammedBoard>(tavro,
                                                [&](auto& b) { b.dio().setInputLevels(high); });
  stepEach(1ms, 1, "lines");
  std::this_thread::sleep_for(5ms);  // anything more the owner would send
  const auto lines = events("lines");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0]["value"], 0xF0);
  EXPECT_EQ(events("edge").size(), 8U);
  EXPECT_EQ(lines[0]["seq"], events("edge").back()["seq"]);
  until("the lines of the poll", [](const Snapshot& s) { return s.boards.at(0).lines == 0xF0U; });
}

// A 20 ms square wave on an input line, polled every 10 ms: one edge per
// poll, in the stream with its sequence numbers and timestamps, and the
// history download made of the same changes.
TEST_F(PanelOwnerTest, EdgesComeTimestampedInOrderAndMakeTheHistory) {
  const sim::BoardId tavro = plug(kTavro);
  sim::bus().withModel<boards::ProgrammedBoard>(
      tavro, [](auto& b) { b.dio().setSquareWave(5, std::chrono::microseconds(20000)); });
  settings_.interval = 10ms;
  BoardOwner& owner = start();
  ASSERT_EQ(owner.snapshot()->boards.at(0).error, "");
  forget();
  stepEach(10ms, 6, "lines");  // each poll's lines follow its edge

  const auto edges = events("edge");
  ASSERT_EQ(edges.size(), 6U);
  for (std::size_t i = 0; i < edges.size(); ++i) {
    SCOPED_TRACE(i);
    const nlohmann::json& edge = edges[i];
    EXPECT_EQ(edge["line"], 5);
    EXPECT_EQ(edge["edge"], i % 2 == 0 ? "rising" : "falling");
    EXPECT_EQ(edge["line_seq"], i + 1);
    EXPECT_EQ(edge["gap_ns"], 10'000'000);
    EXPECT_EQ(edge["late"], false);
    EXPECT_TRUE(edge["t_utc"].get<std::string>().ends_with("Z")) << edge["t_utc"];
    if (i == 0) continue;
    EXPECT_EQ(edge["seq"].get<std::uint64_t>(), edges[i - 1]["seq"].get<std::uint64_t>() + 1);
    EXPECT_EQ(edge["t_mono_ns"].get<std::int64_t>() - edges[i - 1]["t_mono_ns"].get<std::int64_t>(),
              10'000'000);
  }
  const auto lines = events("lines");
  ASSERT_EQ(lines.size(), 6U);
  EXPECT_EQ(lines.front()["value"], 0x20);
  EXPECT_EQ(lines.back()["value"], 0);
  EXPECT_EQ(lines.back()["seq"], edges.back()["seq"]);

  const std::string name = owner.snapshot()->boards.at(0).name;
  const Outcome csv = owner.history(name, 60, false);
  ASSERT_EQ(csv.status, 200) << csv.body;
  std::vector<std::string> rows;
  for (std::size_t from = 0, to; (to = csv.body.find('\n', from)) != std::string::npos;
       from = to + 1)
    if (csv.body.compare(from, 1, "#") != 0) rows.push_back(csv.body.substr(from, to - from));
  // A header, the value at the window's start, the watch's first state,
  // then the six changes.
  ASSERT_EQ(rows.size(), 9U) << csv.body;
  EXPECT_NE(rows[3].find(",0x00000020"), std::string::npos) << csv.body;
  EXPECT_NE(rows[4].find(",0x00000000"), std::string::npos) << csv.body;
  EXPECT_NE(rows[8].find(",0x00000000"), std::string::npos) << csv.body;
}

// A counter set in a way the engine cannot total (a wrap under two pulses, an
// odd or too small load in mode 3, mode 2 or 3 without a load the panel knows)
// shows its count alone; the board's watch goes on, its lines' edges with it.
TEST_F(PanelOwnerTest, ACounterTheEngineCannotTotalLeavesTheBoardWatched) {
  struct Case {
    unsigned mode;
    std::optional<unsigned> load;
  };
  for (const Case& c : {Case{2, 1}, Case{3, 2}, Case{3, 5}, Case{2, std::nullopt}}) {
    SCOPED_TRACE(std::to_string(c.mode) + ":" + (c.load ? std::to_string(*c.load) : "none"));
    sim::bus().reset();
    ASSERT_GE(queryDevices(), 0);
    const sim::BoardId tavro = plug(kTavro);
    settings_.interval = 10ms;
    BoardOwner& owner = start();
    const std::string name = owner.snapshot()->boards.at(0).name;
    ASSERT_EQ(owner.loadCounter(name, 1, 2, c.mode, c.load).status, 200);
    forget();
    const std::array<std::uint8_t, 4> high{0x01, 0, 0, 0};
    sim::bus().withModel<boards::ProgrammedBoard>(tavro,
                                                  [&](auto& b) { b.dio().setInputLevels(high); });
    stepEach(10ms, 1, "edge");
    // The edge is sent as it is taken; the lines follow once the poll's
    // edges are all in.
    const auto snapshot =
        until("the line high", [](const Snapshot& s) { return s.boards.at(0).lines == 0x01U; });
    EXPECT_EQ(snapshot->boards.at(0).error, "");
    EXPECT_FALSE(snapshot->boards.at(0).counters.at(0).total);
    owner_.reset();
    events_.unsubscribe(subscription_);
  }
}

// Counters show the engine's 64-bit totals and a frequency counted from them
// over the gate; where a read may have missed whole wraps the frequency is
// withheld and the counter says so. A counter whose mode is not countable
// shows its count alone.
TEST_F(PanelOwnerTest, CountersShowTotalsAndAFrequencyOnlyWhereTheTotalHolds) {
  struct Case {
    const char* what;
    unsigned mode;
    unsigned load;
    std::uint32_t clockHz;
    bool ambiguous;
  };
  for (const Case& c : {Case{"10 kHz, 100 counts a poll", 2, 1000, 10'000, false},
                        Case{"60 kHz, over half a wrap a poll", 2, 1000, 60'000, true},
                        Case{"mode 1: not counted", 1, 1000, 10'000, false}}) {
    SCOPED_TRACE(c.what);
    sim::bus().reset();
    ASSERT_GE(queryDevices(), 0);
    const sim::BoardId tavro = plug(kTavro);
    sim::bus().withModel<boards::ProgrammedBoard>(tavro,
                                                  [&](auto& b) { b.setCounterClockHz(c.clockHz); });
    settings_.interval = 10ms;
    settings_.gate = 200ms;
    BoardOwner& owner = start();
    const std::string name = owner.snapshot()->boards.at(0).name;
    forget();
    ASSERT_EQ(owner.loadCounter(name, 1, 2, c.mode, c.load).status, 200);
    if (c.mode != 1) stepEach(10ms, 30, "counter");  // mode 1 waits for a gate edge
    const auto counted = events("counter");
    ASSERT_GE(counted.size(), c.mode == 1 ? 1U : 31U);
    // The watch's state at the load, then reads across the load (the
    // counter takes it at a clock pulse): counting starts at the first read
    // clear of it.
    const auto clear =
        std::ranges::find_if(counted.begin() + 1, counted.end(),
                             [](const nlohmann::json& e) { return !e["read_ambiguous"]; });
    const nlohmann::json& first = clear != counted.end() ? *clear : counted.front();
    const nlohmann::json& last = counted.back();

    // The event is sent as the owner takes it; the snapshot follows.
    const auto snapshot = until("the last counter event", [&](const Snapshot& s) {
      const BoardState& board = s.boards.at(0);
      const nlohmann::json shown = counterJson(board, board.counters.at(0));
      return std::ranges::all_of(
          shown.items(), [&](const auto& item) { return last[item.key()] == item.value(); });
    });
    const CounterState& counter = snapshot->boards.at(0).counters.at(0);
    const std::string metrics = renderMetrics(*snapshot, metrics_);
    if (c.mode == 1) {
      EXPECT_FALSE(counter.total);
      EXPECT_FALSE(counter.frequency);
      EXPECT_EQ(metrics.find("ormel_8254_counts_total{"), std::string::npos) << metrics;
    } else if (c.ambiguous) {
      EXPECT_TRUE(counter.ambiguous);
      EXPECT_FALSE(counter.frequency) << "no frequency across wraps the watch may have missed";
      EXPECT_TRUE(last["read_ambiguous"].get<bool>());
    } else {
      ASSERT_TRUE(counter.total);
      const auto elapsedNs =
          last["t_mono_ns"].get<std::int64_t>() - first["t_mono_ns"].get<std::int64_t>();
      EXPECT_EQ(first["total"], 0);
      EXPECT_EQ(*counter.total, elapsedNs / 1000 * c.clockHz / 1'000'000) << "the clock's pulses";
      EXPECT_GE(*counter.total, 25U * c.clockHz / 100) << "250 ms at least";
      ASSERT_TRUE(counter.frequency) << last;
      EXPECT_NEAR(*counter.frequency, c.clockHz, counter.frequencyUncertainty);
      EXPECT_GT(counter.frequencyUncertainty, 0);
      EXPECT_FALSE(counter.ambiguous);
      EXPECT_NE(metrics.find("\normel_8254_counts_total{board=\"" + name +
                             "\",block=\"1\",counter=\"2\"} " + std::to_string(*counter.total)),
                std::string::npos)
          << metrics;
      EXPECT_EQ(last["total"], *counter.total);
    }
    owner_.reset();
    events_.unsubscribe(subscription_);
  }
}

// A counter that stops counting is sent no more: once the watch's polls have
// read it unchanged over a whole gate it shows 0 Hz, in a counter event
// marked still; counting again starts a gate afresh, so the next figure is
// the new rate, not an average over the time it stood still.
TEST_F(PanelOwnerTest, ACounterThatStopsShowsZeroHertzAfterAGateOfPolls) {
  const sim::BoardId tavro = plug(kTavro);
  const auto clockAt = [&](std::uint32_t hz) {
    sim::bus().withModel<boards::ProgrammedBoard>(tavro, [&](auto& b) { b.setCounterClockHz(hz); });
  };
  clockAt(10'000);
  settings_.interval = 10ms;
  settings_.gate = 100ms;
  BoardOwner& owner = start();
  const std::string name = owner.snapshot()->boards.at(0).name;
  ASSERT_EQ(owner.loadCounter(name, 1, 2, 2, 1000).status, 200);
  stepEach(10ms, 25, "counter");
  until("10 kHz", [](const Snapshot& s) {
    const auto& hz = s.boards.at(0).counters.at(0).frequency;
    return hz && std::abs(*hz - 10'000.0) < 100.0;
  });

  clockAt(0);
  forget();
  int steps = 0;
  const auto end = Clock::now() + 20s;
  while (events("counter").empty()) {
    ASSERT_LT(Clock::now(), end) << "no still counter after " << steps << " polls";
    sim::bus().advance(10ms);
    ++steps;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(steps, 10) << "said before a gate of polls read it";
  const nlohmann::json still = events("counter").front();
  EXPECT_EQ(still["still"], true);
  EXPECT_EQ(still["frequency"], 0.0);
  EXPECT_FALSE(still.contains("seq"));
  EXPECT_EQ(until("0 Hz",
                  [](const Snapshot& s) { return s.boards.at(0).counters.at(0).frequency == 0.0; })
                ->boards.at(0)
                .counters.at(0)
                .frequencyUncertainty,
            10.0);

  clockAt(10'000);
  stepEach(10ms, 12, "counter");
  const CounterState again = until("10 kHz again, over the gate since it counts again",
                                   [](const Snapshot& s) {
                                     const auto& hz = s.boards.at(0).counters.at(0).frequency;
                                     return hz && *hz > 0;
                                   })
                                 ->boards.at(0)
                                 .counters.at(0);
  ASSERT_TRUE(again.frequency);
  EXPECT_NEAR(*again.frequency, 10'000.0, again.frequencyUncertainty);
}

// ---- Presets --------------------------------------------------------------------

std::shared_ptr<const presets::PresetsFile> presetsFile(const char* text) {
  auto read = presets::parsePresets(text, "boards.toml");
  EXPECT_TRUE(std::holds_alternative<presets::PresetsFile>(read));
  return std::make_shared<const presets::PresetsFile>(
      std::get<presets::PresetsFile>(std::move(read)));
}

std::string statusOf(const BoardOwner& owner, const presets::PresetsFile& file,
                     const std::string& name) {
  const auto snapshot = owner.snapshot();
  const auto position = findBoard(snapshot->boards, name);
  return position ? std::string(presetStatus(file, snapshot->boards[*position])) : "no such board";
}

TEST_F(PanelOwnerTest, APresetIsAppliedWholeAndThenMatchesWhatThePanelKnows) {
  const sim::BoardId tavro = plug(kTavro);
  BoardOwner& owner = start();
  const auto file = presetsFile(
      "[tavro]\noutputs = 0x03\nlines = 0x0105\n"
      "counters = [ { block = 0, counter = 1, mode = 2, load = 1000 }, "
      "{ block = 2, counter = 0, mode = 3 } ]\n");
  // Nothing set by the panel yet: the mask and the counters' modes cannot be
  // read, but the lines can, and they are not the preset's.
  EXPECT_EQ(statusOf(owner, *file, "0"), "differs");
  EXPECT_EQ(statusOf(owner, *presetsFile("[tavro]\noutputs = 0x03\n"), "0"), "unknown");
  const std::size_t before = writesTo(tavro);
  const Outcome applied = owner.applyPreset("0", file);
  ASSERT_EQ(applied.status, 200) << applied.body;
  EXPECT_EQ(nlohmann::json::parse(applied.body)["preset"], "matches");
  // One configuration, one line write, one request per counter.
  EXPECT_EQ(writesTo(tavro) - before, 4U);
  EXPECT_EQ(statusOf(owner, *file, "0"), "matches");
  const auto board = owner.snapshot()->boards.at(0);
  EXPECT_EQ(board.outputs, 0x03U);
  EXPECT_EQ(board.lines & 0xFFFF, 0x0105U);

  // What the panel sets afterwards is told apart from the preset.
  ASSERT_EQ(owner.setLine("0", 0, false).status, 200);
  EXPECT_EQ(statusOf(owner, *file, "0"), "differs");
  ASSERT_EQ(owner.setLine("0", 0, true).status, 200);
  ASSERT_EQ(owner.loadCounter("0", 2, 0, 4, std::nullopt).status, 200);
  EXPECT_EQ(statusOf(owner, *file, "0"), "differs");
}

TEST_F(PanelOwnerTest, APresetThatDoesNotFitOrIsMissingSendsNothing) {
  const sim::BoardId brodny = plug(kBrodny);  // 16 lines, no counters
  BoardOwner& owner = start();
  struct Case {
    const char* file;
    int status;
    const char* says;
    const char* state;
  };
  const Case cases[] = {
      {"[brodny]\noutputs = 1\nlines = 0x10000\n", 409, "boards.toml:3:", "invalid"},
      {"[brodny]\noutputs = 1\ncounters = [ { block = 0, counter = 0, mode = 2 } ]\n", 409,
       "boards.toml:3:", "invalid"},
      {"[brodny]\noutputs = 0x04\n", 409, "boards.toml:2:", "invalid"},
      {"[tavro]\noutputs = 1\n", 404, "no preset", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto file = presetsFile(c.file);
    const std::size_t before = writesTo(brodny);
    const Outcome refused = owner.applyPreset("0", file);
    EXPECT_EQ(refused.status, c.status) << refused.body;
    EXPECT_NE(refused.body.find(c.says), std::string::npos) << refused.body;
    EXPECT_EQ(writesTo(brodny), before);
    EXPECT_EQ(statusOf(owner, *file, "0"), c.state);
  }
}

}  // namespace
}  // namespace ormpanel
