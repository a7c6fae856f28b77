// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The bridge on a board side of the test's own: what it publishes for each
// poll and message, and that a refused command writes nothing.
#include "tools/ormmqtt/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ormmqtt {
namespace {

// One 32-line board with one counter block, answering from memory and
// counting every write.
class FakeBoards final : public BoardSide {
 public:
  FakeBoards() {
    board.key = "1-2.3";
    board.location = "1-2.3";
    board.model = "Tavro";
    board.dioBytes = 4;
    board.counterBlocks = 1;
    board.connected = true;
    board.counters.push_back({{0, 1}, 0, 0, 0, false});
  }
  // Hands out a copy of the current board, so a test changes the board member and polls again.
  // Queued edges are delivered once; the clear is there because a moved-from vector has no
  // guaranteed content.
  void poll(std::vector<BoardView>& boards, std::vector<Edge>& edges) override {
    boards = {board};
    edges = std::move(pendingEdges);
    pendingEdges.clear();
  }
  // Ignores the key, since there is one board. The empty result stands for success.
  WriteResult setLine(const std::string&, unsigned line, bool high) override {
    ++writes;
    const std::uint64_t bit = std::uint64_t{1} << line;
    board.lines = high ? board.lines | bit : board.lines & ~bit;
    return std::nullopt;
  }
  WriteResult setLines(const std::string&, std::uint64_t value) override {
    ++writes;
    board.lines = value;
    return std::nullopt;
  }
  // Takes over outputs, tristate and lines together, so the next poll shows the bridge the new
  // directions.
  WriteResult configure(const std::string&, const LineConfig& config) override {
    ++writes;
    board.outputs = config.outputs;
    board.tristate = config.tristate;
    board.lines = config.lines;
    return std::nullopt;
  }
  // Counted but not stored: the tests here look only at whether a counter write took place.
  WriteResult setCounter(const std::string&, CounterId, unsigned,
                         std::optional<std::uint16_t>) override {
    ++writes;
    return std::nullopt;
  }

  BoardView board;
  std::vector<Edge> pendingEdges;
  // Goes up on each call that would touch the hardware, so 0 proves that a command was stopped
  // before it reached the board.
  int writes = 0;
};

// The poll comes before the connection so that the bridge already knows the board when it
// publishes its full state. Tests therefore start from a point where everything has been sent
// once, and later calls show only what they cause themselves.
struct BridgeFixture : testing::Test {
  BridgeFixture()
      : bridge(settings(), boards, [this](const std::string& line) { log.push_back(line); }) {
    bridge.poll(now);
    bridge.connected(now);
  }
  static BridgeSettings settings(bool readOnly = false) {
    BridgeSettings s;
    s.nodeId = "lab1";
    s.readOnly = readOnly;
    return s;
  }
  // Returns the first match, or null. The pointer leads into the vector passed in, so that vector
  // must be a named one that outlives it.
  static const Publication* find(const std::vector<Publication>& sent, const std::string& topic) {
    for (const Publication& p : sent)
      if (p.topic == topic) return &p;
    return nullptr;
  }
  std::vector<Publication> command(const std::string& suffix, const std::string& payload,
                                   bool retained = false) {
    return bridge.message("ormel/lab1/1-2_3/" + suffix, payload, retained, now);
  }

  // Taken once and passed to each call, so no time passes for the bridge during a test.
  Bridge::Clock::time_point now = Bridge::Clock::now();
  FakeBoards boards;
  std::vector<std::string> log;
  // Declared last because members are built in declaration order: the bridge is given boards, and
  // its log callback writes to log, so both must exist first.
  Bridge bridge;
};

TEST_F(BridgeFixture, RefusedCommandsWriteNothingAndSayWhy) {
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"line/0/set", "TOGGLE"},
      {"line/32/set", "ON"},
      {"lines/set", "0x100000000"},
      {"config/set", R"({"outputs": 16})"},
      {"config/set", R"({"outputs": 1, "lines": 4294967296})"},
      {"config/set", "{"},
      {"counter/1/0/set", R"({"mode": 2})"},
      {"counter/0/0/set", R"({"mode": 2, "load": -1})"},
      {"line/0/set", std::string(300, 'O')},
  };
  for (const auto& [suffix, payload] : refused) {
    const auto sent = command(suffix, payload);
    const Publication* error = find(sent, "ormel/lab1/error");
    ASSERT_NE(error, nullptr) << suffix << " " << payload;
    // An error concerns the moment it happens; retained, it would greet later subscribers as if it
    // were new.
    EXPECT_FALSE(error->retain);
    EXPECT_FALSE(nlohmann::json::parse(error->payload).at("error").get<std::string>().empty());
  }
  const auto unknownBoard = bridge.message("ormel/lab1/9-9/line/0/set", "ON", false, now);
  ASSERT_NE(find(unknownBoard, "ormel/lab1/error"), nullptr);
  EXPECT_EQ(boards.writes, 0);
  // One log line for each refusal, the unknown board included: 9 + 1 = 10. The count also shows
  // that the fixture's own poll and connection log nothing.
  EXPECT_EQ(log.size(), refused.size() + 1);
}

// A broker hands a retained message to each new subscription, so acting on one would repeat an old
// command after every reconnection.
TEST_F(BridgeFixture, RetainedCommandsAreNeverActedOn) {
  for (const char* suffix : {"line/0/set", "lines/set", "config/set"}) {
    const auto sent =
        command(suffix, suffix == std::string("config/set") ? R"({"outputs": 1})" : "1", true);
    ASSERT_NE(find(sent, "ormel/lab1/error"), nullptr);
  }
  EXPECT_EQ(boards.writes, 0);
  ASSERT_EQ(log.size(), 3U);
  EXPECT_NE(log[0].find("a retained command on ormel/lab1/1-2_3/line/0/set is not acted on"),
            std::string::npos);
}

TEST_F(BridgeFixture, ACommandIsAcknowledgedByTheStateThatFollows) {
  auto sent = command("line/5/set", "ON");
  EXPECT_EQ(boards.writes, 1);
  // The new state is in the reply to the command itself; no further poll is needed to see it.
  const Publication* state = find(sent, "ormel/lab1/1-2_3/line/5");
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->payload, "ON");
  EXPECT_TRUE(state->retain);
  // The same again changes nothing on the board, and is still acknowledged.
  sent = command("line/5/set", "on");
  // Looked up afresh, because the assignment replaced the vector that state pointed into.
  ASSERT_NE(find(sent, "ormel/lab1/1-2_3/line/5"), nullptr);
  EXPECT_EQ(find(sent, "ormel/lab1/1-2_3/line/4"), nullptr);  // only what changed or was asked
}

TEST_F(BridgeFixture, ALineThatTurnsToAnOutputChangesItsEntityKind) {
  const std::string sensor = "homeassistant/binary_sensor/lab1/1-2_3_line_0/config";
  const std::string toggle = "homeassistant/switch/lab1/1-2_3_line_0/config";
  auto sent = command("config/set", R"({"outputs": 1})");
  ASSERT_NE(find(sent, sensor), nullptr);
  // An empty retained payload clears the topic at the broker and makes Home Assistant drop the
  // entity. Without it the line would appear both as a sensor and as a switch.
  EXPECT_EQ(find(sent, sensor)->payload, "");  // removed
  EXPECT_TRUE(find(sent, sensor)->retain);
  ASSERT_NE(find(sent, toggle), nullptr);
  const auto config = nlohmann::json::parse(find(sent, toggle)->payload);
  EXPECT_EQ(config.at("unique_id"), "ormel_lab1_1-2_3_line_0");
  EXPECT_EQ(config.at("command_topic"), "ormel/lab1/1-2_3/line/0/set");
  // With "all", Home Assistant shows the entity as available only while each of its listed
  // availability topics says so.
  EXPECT_EQ(config.at("availability_mode"), "all");
  EXPECT_EQ(config.at("device").at("via_device"), "ormel_bridge_lab1");
  // Line 8 is in byte 1: still an input, nothing sent for it.
  EXPECT_EQ(find(sent, "homeassistant/binary_sensor/lab1/1-2_3_line_8/config"), nullptr);
  // Back to inputs.
  sent = command("config/set", R"({"outputs": 0, "tristate": true})");
  // The way back is the mirror image: the switch is cleared and the sensor gets a configuration
  // again.
  EXPECT_EQ(find(sent, toggle)->payload, "");
  EXPECT_NE(find(sent, sensor)->payload, "");
}

TEST_F(BridgeFixture, PollsSendOnlyChangesAndEdgesAsEvents) {
  // The fixture has already published the full state, so an unchanged board has nothing to send.
  EXPECT_TRUE(bridge.poll(now).empty());
  boards.board.lines = 0b100;
  boards.pendingEdges.push_back({"1-2.3", 2, true, 7, 1, 10, 20, 30, false});
  const auto sent = bridge.poll(now);
  // An assertion, because the entries are indexed below. The state topics come before the event.
  ASSERT_EQ(sent.size(), 3U);  // line 2, the whole image, the event
  EXPECT_EQ(sent[0].topic, "ormel/lab1/1-2_3/line/2");
  EXPECT_EQ(sent[1].topic, "ormel/lab1/1-2_3/lines");
  EXPECT_EQ(sent[2].topic, "ormel/lab1/1-2_3/events");
  // An edge is something that happened and not a state, so it must not be replayed to later
  // subscribers.
  EXPECT_FALSE(sent[2].retain);
  const auto event = nlohmann::json::parse(sent[2].payload);
  EXPECT_EQ(event.at("seq"), 7);
  EXPECT_EQ(event.at("edge"), "rising");
  EXPECT_EQ(event.at("gap_ns"), 30);

  boards.board.connected = false;
  const auto gone = bridge.poll(now);
  // A lost board is reported by its availability alone; its lines are not sent again.
  ASSERT_EQ(gone.size(), 1U);
  EXPECT_EQ(gone[0].topic, "ormel/lab1/1-2_3/availability");
  EXPECT_EQ(gone[0].payload, "offline");
}

TEST_F(BridgeFixture, EverythingAgainAfterAConnectionAndDiscoveryWhenHomeAssistantReturns) {
  // Nothing has changed since the fixture's connection, yet everything is sent again, since the
  // broker may have lost what it held.
  const auto all = bridge.connected(now);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().topic, "ormel/lab1/availability");
  EXPECT_EQ(all.front().payload, "online");
  EXPECT_NE(find(all, "ormel/lab1/1-2_3/line/31"), nullptr);
  EXPECT_NE(find(all, "ormel/lab1/1-2_3/counter/0/1/total"), nullptr);
  EXPECT_NE(find(all, "homeassistant/sensor/lab1/1-2_3_counter_0_1_total/config"), nullptr);
  // Holds for the whole batch, so that subscribers who come later still find the state. Events,
  // which are not retained, therefore cannot be among it.
  for (const Publication& p : all) EXPECT_TRUE(p.retain) << p.topic;

  // Retained is accepted here, unlike for commands, because this topic reports a state. The total
  // is 1 + 64 + 2 = 67 messages.
  const auto discovery = bridge.message("homeassistant/status", "online", true, now);
  EXPECT_EQ(discovery.size(), 1U + 2 * 32 + 2);  // the bridge, two per line, two per counter
  EXPECT_TRUE(bridge.message("homeassistant/status", "offline", false, now).empty());
  EXPECT_EQ(boards.writes, 0);
}

// The description names the table that is the board's preset, or null.
TEST(Bridge, TheDescriptionSaysTheBoardsPreset) {
  struct Case {
    // The text of the presets file, parsed without touching the disk.
    const char* file;
    nlohmann::json preset;  // the description's "preset"
  };
  using J = nlohmann::json;
  const Case cases[] = {
      {"", nullptr},
      {"[\"1-9\"]\noutputs = 1\n[\"serial:OTHER\"]\ntristate = true\n", nullptr},
      {"[\"1-2.3\"]\noutputs = 0x03\nlines = 5\ntristate = false\n"
       "counters = [ { block = 0, counter = 1, mode = 2, load = 1000 } ]\n[tavro]\noutputs = 1\n",
       J{{"table", "[\"1-2.3\"]"},
         {"by", "location"},
         {"outputs", 3},
         {"lines", 5},
         {"tristate", false},
         {"counters", J::array({J{{"block", 0}, {"counter", 1}, {"mode", 2}, {"load", 1000}}})},
         {"fits", true},
         {"problems", J::array()}}},
      {"[\"serial:PN-7\"]\ntristate = true\n[TAVRO]\noutputs = 1\n",
       J{{"table", "[\"serial:PN-7\"]"},
         {"by", "serial"},
         {"outputs", nullptr},
         {"lines", nullptr},
         {"tristate", true},
         {"counters", J::array()},
         {"fits", true},
         {"problems", J::array()}}},
      {"[brodny]\noutputs = 1\n[tavro]\n\noutputs = 0x10\n",
       J{{"table", "[tavro]"},
         {"by", "model"},
         {"outputs", 16},
         {"lines", nullptr},
         {"tristate", nullptr},
         {"counters", J::array()},
         {"fits", false},
         {"problems",
          J::array({"boards.toml:5: outputs 0x10 names bytes beyond its 4 (0 to 0x0f)"})}}},
      {"[\"1-2.3\"]\noutputs = 1\n[\"serial:PN-7\"]\noutputs = 2\n",
       J{{"table", "[\"1-2.3\"]"},
         {"by", "location"},
         {"outputs", 1},
         {"lines", nullptr},
         {"tristate", nullptr},
         {"counters", J::array()},
         {"fits", false},
         {"problems", J::array({"[\"1-2.3\"] and [\"serial:PN-7\"] both name this board"})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    FakeBoards boards;
    boards.board.serial = "PN-7";
    BridgeSettings settings;
    settings.nodeId = "lab1";
    // The file name passed here is used as the prefix of the problem messages, as in
    // "boards.toml:5:".
    auto read = presets::parsePresets(c.file, "boards.toml");
    ASSERT_TRUE(std::holds_alternative<presets::PresetsFile>(read));
    settings.presets = std::get<presets::PresetsFile>(std::move(read));
    Bridge bridge(settings, boards, [](const std::string&) {});
    // The board has to be known before the connection, or its description would not be in the
    // batch.
    bridge.poll(Bridge::Clock::now());
    const auto all = bridge.connected(Bridge::Clock::now());
    const auto description =
        std::ranges::find(all, std::string("ormel/lab1/1-2_3/description"), &Publication::topic);
    ASSERT_NE(description, all.end());
    const auto json = nlohmann::json::parse(description->payload);
    EXPECT_EQ(json.at("preset"), c.preset) << json.at("preset").dump();
    // Describing a preset must not apply it.
    EXPECT_EQ(boards.writes, 0);
  }
}

// The default presets file may be absent; a file that is named must be there.
TEST(Bridge, AnAbsentDefaultPresetsFileIsNoPresets) {
  const std::string missing = testing::TempDir() + "/ormmqtt-no-such-boards.toml";
  // The flag says whether the file was named explicitly. With false, absence yields an empty set
  // of presets; with true, the same path is an error.
  const auto unnamed = presets::readPresetsIfAny(missing, false);
  ASSERT_TRUE(std::holds_alternative<presets::PresetsFile>(unnamed));
  EXPECT_TRUE(std::get<presets::PresetsFile>(unnamed).presets.empty());
  EXPECT_TRUE(std::holds_alternative<presets::FileError>(presets::readPresetsIfAny(missing, true)));
}

TEST(Bridge, ReadOnlyIgnoresCommandsAndSaysSoOnce) {
  FakeBoards boards;
  boards.board.outputs = 1;
  std::vector<std::string> log;
  BridgeSettings settings;
  settings.nodeId = "lab1";
  settings.readOnly = true;
  Bridge bridge(settings, boards, [&](const std::string& line) { log.push_back(line); });
  bridge.poll(Bridge::Clock::now());
  const auto all = bridge.connected(Bridge::Clock::now());
  for (const Publication& p : all) EXPECT_EQ(p.payload.find("command_topic"), std::string::npos);
  // Repeated to show that the log line appears once, not once per command. The empty replies show
  // that no error is published either.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(
        bridge.message("ormel/lab1/1-2_3/line/0/set", "ON", false, Bridge::Clock::now()).empty());
  EXPECT_EQ(boards.writes, 0);
  ASSERT_EQ(log.size(), 1U);
  EXPECT_NE(log[0].find("read-only"), std::string::npos);
}

}  // namespace
}  // namespace ormmqtt
