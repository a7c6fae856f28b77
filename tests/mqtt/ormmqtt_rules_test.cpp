// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// ormmqtt's front doors without a network: options and the config file,
// command payloads, topic-safe names, and the outbox's bounds.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/ormmqtt/commands.h"
#include "tools/ormmqtt/options.h"
#include "tools/ormmqtt/outbox.h"
#include "tools/ormmqtt/topics.h"

namespace ormmqtt {
namespace {

// Feeds text to the parsers and messages to the outbox, and compares what comes back with fixed
// expectations. The option and command parsers answer with a variant, either the parsed value or a
// refusal carrying its reason, so each test first settles which alternative it holds and then
// looks inside. Option tests go through parse(), whose fixed host name keeps the default node id
// the same on every machine; its arguments are views, so a caller's strings must outlive the call.
// The outbox test is one long sequence in which later counts build on earlier steps.
ParsedOptions parse(std::vector<std::string_view> args, std::string_view host = "lab-pc.example") {
  return parseOptions(args, host);
}

TEST(OrmmqttOptions, DefaultsAndEachOption) {
  // std::get throws when the parser answered with a UsageError, so a refused command line fails
  // the test here instead of comparing defaults.
  const Options plain = std::get<Options>(parse({}));
  EXPECT_EQ(plain.host, "localhost");
  EXPECT_EQ(plain.port, 1883);
  // The default comes from the host name: the dot of lab-pc.example turns into an underscore,
  // while the hyphen stays.
  EXPECT_EQ(plain.nodeId, "lab-pc_example");
  EXPECT_EQ(plain.baseTopic, "ormel");
  EXPECT_EQ(plain.discoveryPrefix, "homeassistant");
  EXPECT_TRUE(plain.discovery && plain.counters.all && !plain.readOnly);
  EXPECT_EQ(plain.presets, "/etc/ormel/boards.toml");
  EXPECT_FALSE(plain.presetsNamed);

  // One command line holds all of these together because some options are refused alone:
  // RefusedSpellings has --tls-cert and --password-file each without its partner. The board list
  // repeats an entry and the counter list is out of order on purpose, for the checks below.
  const Options set = std::get<Options>(parse({"--broker",
                                               "[::1]:8883",
                                               "--node-id",
                                               "rig_2",
                                               "--base-topic",
                                               "lab/io",
                                               "--no-discovery",
                                               "--interval",
                                               "5ms",
                                               "--rescan",
                                               "2s",
                                               "--boards",
                                               "1-2.3,serial:PN-7,1-2.3",
                                               "--counters",
                                               "1:2,0:1",
                                               "--read-only",
                                               "--keepalive",
                                               "7",
                                               "--username",
                                               "u",
                                               "--password-file",
                                               "/p",
                                               "--tls-ca",
                                               "/ca",
                                               "--tls-cert",
                                               "/c",
                                               "--tls-key",
                                               "/k",
                                               "--presets",
                                               "/rig/boards.toml"}));
  // The brackets only separate the address from the port, so they are gone from the host and the
  // colons inside them are not taken for a port separator.
  EXPECT_EQ(set.host, "::1");
  EXPECT_EQ(set.port, 8883);
  EXPECT_EQ(set.nodeId, "rig_2");
  EXPECT_EQ(set.baseTopic, "lab/io");
  EXPECT_FALSE(set.discovery);
  EXPECT_EQ(set.interval, std::chrono::milliseconds(5));
  EXPECT_EQ(set.rescan, std::chrono::seconds(2));
  // The second 1-2.3 is dropped and the order of first mention is kept.
  EXPECT_EQ(set.boards, (std::vector<std::string>{"1-2.3", "serial:PN-7"}));
  ASSERT_FALSE(set.counters.all);
  // Given as 1:2,0:1, the counters come back in ascending order, so the expected list must be
  // written sorted.
  EXPECT_EQ(set.counters.listed, (std::vector<CounterId>{{0, 1}, {1, 2}}));
  EXPECT_TRUE(set.readOnly);
  EXPECT_EQ(set.keepalive, 7);
  EXPECT_EQ(set.presets, "/rig/boards.toml");
  EXPECT_TRUE(set.presetsNamed);
}

TEST(OrmmqttOptions, RefusedSpellings) {
  // Each row is a whole command line with one thing wrong. Only the refusal is checked, not its
  // reason, so a new row must be valid in every other respect or it may pass for the wrong cause.
  // Some rows sit just past a limit: ports 0 and 65536 enclose the range 1 to 65535. Rows with a
  // single element leave out the option's value.
  const std::vector<std::vector<std::string_view>> bad = {
      {"--broker", ""},
      {"--broker", ":1883"},
      {"--broker", "h:0"},
      {"--broker", "h:65536"},
      {"--broker", "h:x"},
      {"--broker", "[::1"},
      {"--broker", "a b"},
      {"--node-id", "a/b"},
      {"--node-id", "a+b"},
      {"--node-id", ""},
      {"--node-id", "é"},
      {"--base-topic", "a/#"},
      {"--base-topic", "a//b"},
      {"--base-topic", "$SYS"},
      {"--base-topic", "/a"},
      {"--discovery-prefix", "+"},
      {"--interval", "0"},
      {"--interval", "-1ms"},
      {"--interval", "2h"},
      {"--rescan", "10ms"},
      {"--boards", "1"},
      {"--boards", "1-2..3"},
      {"--boards", "serial:"},
      {"--boards", "1-2,"},
      {"--counters", "0"},
      {"--counters", "0:3"},
      {"--counters", "x:1"},
      {"--counters", "some"},
      {"--keepalive", "4"},
      {"--keepalive", "5s"},
      {"--read-only", "--frob"},
      {"--tls-cert", "/c"},
      {"--password-file", "/p"},
      {"--broker"},
      {"--config"},
      {"--presets", ""},
      {"--presets"},
  };
  // The failure message prints the last argument only, which is the offending value or, where none
  // is given, the option itself.
  for (const auto& args : bad) {
    const ParsedOptions parsed = parse(args);
    EXPECT_TRUE(std::holds_alternative<UsageError>(parsed)) << args.back();
  }
}

// The stream is a temporary, destroyed at the end of its statement, so the text is flushed and the
// file closed before the path is returned for reading. Opening it truncates, so a name can be used
// again with shorter text.
std::string writeFile(const std::string& name, const std::string& text) {
  const std::string path = testing::TempDir() + name;
  std::ofstream(path) << text;
  return path;
}

TEST(OrmmqttOptions, ConfigFileUsesTheSameNamesAndTheCommandLineWins) {
  const std::string path = writeFile("ormmqtt-good.toml", R"(# a lab host
broker = "mqtt.lab:1884"
node-id = "bench1"
interval = "10ms"
boards = ["1-1", "serial:X9"]
counters = "none"
read-only = true
discovery = false
keepalive = 6
presets = "/rig/boards.toml"
)");
  // Only node-id and interval are given in both places, so bench2 and 30ms show the command line
  // winning while the other expectations come from the file.
  const Options options =
      std::get<Options>(parse({"--config", path, "--node-id", "bench2", "--interval", "30ms"}));
  EXPECT_EQ(options.host, "mqtt.lab");
  EXPECT_EQ(options.port, 1884);
  EXPECT_EQ(options.nodeId, "bench2");
  EXPECT_EQ(options.interval, std::chrono::milliseconds(30));
  EXPECT_EQ(options.boards, (std::vector<std::string>{"1-1", "serial:X9"}));
  // The word none is told from the default by two fields together: all is false and the list is
  // empty.
  EXPECT_FALSE(options.counters.all);
  EXPECT_TRUE(options.counters.listed.empty());
  EXPECT_TRUE(options.readOnly);
  // The file spells this as a plain boolean, where the command line has the negative
  // --no-discovery.
  EXPECT_FALSE(options.discovery);
  EXPECT_EQ(options.keepalive, 6);
  EXPECT_EQ(options.presets, "/rig/boards.toml");
  // A path from the file counts as named, just as one from the command line does; only the
  // built-in default leaves this false.
  EXPECT_TRUE(options.presetsNamed);
}

TEST(OrmmqttOptions, BadConfigFilesNameTheFileAndLine) {
  struct Case {
    const char* text;
    // Where a position is given it is line, then column: frobnicate stands at the start of the
    // second line, hence :2:1:.
    const char* message;  // a part of the error
  };
  // The cases cover syntax, unknown keys, wrong types and bad values. The interval of "0" has the
  // right type for the file, and its error names --interval, the option as the command line spells
  // it.
  const std::vector<Case> cases = {
      {"broker = \"h\"\nfrobnicate = 1\n", ":2:1: unknown key 'frobnicate'"},
      {"read-only = \"yes\"\n", ":1:1: 'read-only' must be true or false"},
      {"boards = [1, 2]\n", "'boards' must be an array of strings"},
      {"keepalive = -5\n", "non-negative"},
      {"interval = 1.5\n", "'interval' must be a string or a whole number"},
      {"broker = \"a\"\nbroker = \"b\"\n", ":2:"},
      {"[section]\nbroker = \"h\"\n", "unknown key 'section'"},
      {"interval = \"0\"\n", "bad --interval"},
      {"broker = \n", ":1:"},
  };
  for (const Case& c : cases) {
    // Every case overwrites the same file, so each must be parsed before the next is written.
    const std::string path = writeFile("ormmqtt-bad.toml", c.text);
    const ParsedOptions parsed = parse({"--config", path});
    const auto* error = std::get_if<UsageError>(&parsed);
    // An assertion rather than an expectation, since the next line dereferences the pointer.
    ASSERT_NE(error, nullptr) << c.text;
    // A substring is searched for because the full message may hold the temporary directory's
    // path, which differs between machines.
    EXPECT_NE(error->message.find(c.message), std::string::npos) << error->message;
  }
  // A config file that was asked for and is missing is an error; the defaults do not quietly take
  // its place.
  const ParsedOptions missing = parse({"--config", "/nonexistent/ormmqtt.toml"});
  ASSERT_TRUE(std::holds_alternative<UsageError>(missing));
  EXPECT_NE(std::get<UsageError>(missing).message.find("cannot be read"), std::string::npos);
}

TEST(OrmmqttTopics, NamesFromOutsideAreMadeTopicSafe) {
  EXPECT_EQ(topicSafe("1-2.3"), "1-2_3");
  EXPECT_EQ(topicSafe("serial:PN/7+#"), "serial_PN_7__");
  // Replacement goes byte by byte: the two UTF-8 bytes of the accented letter give two
  // underscores. A hex escape takes in every hex digit after it, so it ends here only because t is
  // not one.
  EXPECT_EQ(topicSafe("h\xc3\xa9te"), "h__te");
  EXPECT_EQ(topicSafe("Lab_PC-1"), "Lab_PC-1");
  const Topics topics("ormel", "lab1");
  // The board name is made safe by boardTopicName before it goes into the topic, so its dot is
  // already an underscore here.
  EXPECT_EQ(topics.line(boardTopicName("1-2.3"), 7), "ormel/lab1/1-2_3/line/7");
  EXPECT_EQ(topics.counterTotal("b", {1, 2}), "ormel/lab1/b/counter/1/2/total");
}

TEST(OrmmqttCommands, GoodCommandsInEveryAcceptedSpelling) {
  struct Case {
    const char* topic;
    const char* payload;
    Action action;
  };
  // Topics start at the board's name, without the base topic and node id. The three spellings of
  // 170 (128 + 32 + 8 + 2) must give the same value, and keys left out of the JSON take the values
  // shown: no lines high, no tristate, no load.
  const std::vector<Case> cases = {
      {"b/line/3/set", "ON", SetLine{3, true}},
      {"b/line/3/set", " on\n", SetLine{3, true}},
      {"b/line/0/set", "1", SetLine{0, true}},
      {"b/line/63/set", "OFF", SetLine{63, false}},
      {"b/line/10/set", "0", SetLine{10, false}},
      {"b/lines/set", "170", SetLines{170}},
      {"b/lines/set", "0xAA", SetLines{170}},
      {"b/lines/set", "0b10101010", SetLines{170}},
      {"b/config/set", R"({"outputs": 3, "lines": 5, "tristate": true})", Configure{{3, 5, true}}},
      {"b/config/set", R"({"outputs": 0})", Configure{{0, 0, false}}},
      {"b/counter/2/1/set", R"({"mode": 3, "load": 1000})", SetCounter{{2, 1}, 3, 1000}},
      {"b/counter/0/0/set", R"({"mode": 0})", SetCounter{{0, 0}, 0, std::nullopt}},
  };
  for (const Case& c : cases) {
    const auto parsed = parseCommand(c.topic, c.payload);
    const auto* command = std::get_if<Command>(&parsed);
    // The streamed text is evaluated only when the assertion fails, and then the variant does hold
    // a Refusal; on success std::get<Refusal> would throw.
    ASSERT_NE(command, nullptr) << c.topic << " " << c.payload << ": "
                                << std::get<Refusal>(parsed).reason;
    EXPECT_EQ(command->board, "b");
    // Must come before the branches below: once the indexes agree, their std::get calls on the
    // parsed action cannot throw.
    ASSERT_EQ(command->action.index(), c.action.index()) << c.topic;
    if (const auto* line = std::get_if<SetLine>(&c.action)) {
      EXPECT_EQ(std::get<SetLine>(command->action).line, line->line);
      EXPECT_EQ(std::get<SetLine>(command->action).high, line->high);
    } else if (const auto* lines = std::get_if<SetLines>(&c.action)) {
      EXPECT_EQ(std::get<SetLines>(command->action).value, lines->value);
    } else if (const auto* configure = std::get_if<Configure>(&c.action)) {
      const LineConfig& got = std::get<Configure>(command->action).config;
      EXPECT_EQ(got.outputs, configure->config.outputs);
      EXPECT_EQ(got.lines, configure->config.lines);
      EXPECT_EQ(got.tristate, configure->config.tristate);
    } else {
      // Reached for any action not matched above, so a new kind of action needs its own branch, or
      // this std::get throws.
      const auto& want = std::get<SetCounter>(c.action);
      const auto& got = std::get<SetCounter>(command->action);
      EXPECT_EQ(got.id, want.id);
      EXPECT_EQ(got.mode, want.mode);
      // Both sides are optionals, so a load that was left out must stay absent; a load of 0 would
      // not match.
      EXPECT_EQ(got.load, want.load);
    }
  }
}

TEST(OrmmqttCommands, BadCommandsAreRefusedWithTheirReason) {
  // One byte over the limit. The expected reason spells out 256, so changing the constant means
  // changing that text too.
  const std::string tooLong(kMaxPayloadSize + 1, '1');
  struct Case {
    std::string topic;
    // A std::string, not a pointer, because the NUL case needs its length of 3: read as a C string
    // it would end early and be the valid payload ON.
    std::string payload;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"b/line/0/set", "TOGGLE", "ON, OFF, 1 or 0"},
      {"b/line/0/set", "true", "ON, OFF, 1 or 0"},
      {"b/line/0/set", "", "ON, OFF, 1 or 0"},
      {"b/line/0/set", std::string("ON\0", 3), "NUL"},
      {"b/line/0/set", tooLong, "longer than 256"},
      {"b/line/64/set", "ON", "No line"},
      {"b/line/+1/set", "ON", "No line"},
      {"b/line/00/set", "ON", "No line"},
      {"b/line//set", "ON", "No line"},
      {"b/lines/set", "-1", "whole number"},
      {"b/lines/set", "0x1ffffffffffffffff", "whole number"},
      {"b/config/set", "{\"outputs\":", "not valid JSON"},
      {"b/config/set", "\"outputs\"", "JSON object"},
      {"b/config/set", "{\"outputs\": 1.0}", "whole number"},
      {"b/config/set", "{\"outputs\": true}", "whole number"},
      {"b/config/set", "{\"outputs\": 300}", "out of range"},
      {"b/config/set", "{\"outputs\": 1, \"tristate\": \"no\"}", "true or false"},
      {"b/config/set", "{\"outputs\": 1, \"extra\": 0}", "Unknown key"},
      {"b/config/set", "{\"lines\": 1}", "'outputs' is missing"},
      {"b/counter/0/0/set", "{\"mode\": 9}", "out of range"},
      {"b/counter/0/0/set", "{\"mode\": -1}", "whole number"},
      {"b/counter/0/0/set", "{\"mode\": 1, \"load\": 70000}", "out of range"},
      {"b/counter/0/5/set", "{\"mode\": 1}", "No counter"},
      {"b/counter/64/0/set", "{\"mode\": 1}", "No counter"},
      {"b/line/0", "ON", "Not a command topic"},
      {"b/frob/set", "ON", "Not a command topic"},
      {"/line/0/set", "ON", "No board"},
      {"a.b/line/0/set", "ON", "No board"},
  };
  for (const Case& c : cases) {
    const auto parsed = parseCommand(c.topic, c.payload);
    const auto* refusal = std::get_if<Refusal>(&parsed);
    ASSERT_NE(refusal, nullptr) << c.topic << " '" << c.payload << "' was taken";
    // Checking the reason keeps a row from passing because some other rule refused it first.
    EXPECT_NE(refusal->reason.find(c.reason), std::string::npos)
        << c.topic << ": " << refusal->reason;
  }
}

TEST(OrmmqttOutbox, StatesCoalescePerTopicAndEventsDropTheOldest) {
  Outbox outbox;
  outbox.put({"s/1", "OFF", true});
  outbox.put({"e", "first", false});
  outbox.put({"s/2", "OFF", true});
  outbox.put({"s/1", "ON", true});  // replaces the waiting OFF in its place
  // Four puts but three messages, as the second s/1 took the place of the first.
  EXPECT_EQ(outbox.size(), 3U);
  auto next = outbox.take();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->topic, "s/1");
  EXPECT_EQ(next->payload, "ON");
  EXPECT_EQ(outbox.take()->payload, "first");
  EXPECT_EQ(outbox.take()->topic, "s/2");
  EXPECT_FALSE(outbox.take());
  outbox.put({"s/1", "OFF", true});  // taken: a new one waits again
  EXPECT_EQ(outbox.take()->payload, "OFF");

  // Nothing is taken during the loop, so payloads 0 to 4 are pushed out and 5 up to kMaxTransient
  // + 4 stay.
  for (std::size_t i = 0; i < Outbox::kMaxTransient + 5; ++i)
    outbox.put({"e", std::to_string(i), false});
  outbox.put({"s/3", "ON", true});
  // Still five after the state was added: a state neither uses up the events' bound nor pushes one
  // out.
  EXPECT_EQ(outbox.lost(), 5U);
  EXPECT_EQ(outbox.take()->payload, "5");  // the five oldest went
  std::size_t left = 0;
  std::string last;
  while (auto taken = outbox.take()) {
    ++left;
    last = taken->topic;
  }
  EXPECT_EQ(left, Outbox::kMaxTransient);  // the rest of the events and the state
  EXPECT_EQ(last, "s/3");

  outbox.put({"e", "x", false});
  outbox.put({"s/4", "ON", true});
  outbox.clear();
  // Clearing adds the waiting event to the running count, 5 + 1, while the state thrown away with
  // it is not counted as lost.
  EXPECT_EQ(outbox.lost(), 6U);
  EXPECT_FALSE(outbox.take());
}

}  // namespace
}  // namespace ormmqtt
