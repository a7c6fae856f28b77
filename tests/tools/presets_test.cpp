// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The presets file: good and bad files, table names in every spelling, and
// what a preset sends to each kind of board.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/common/presets/preset_plan.h"
#include "tools/common/presets/presets_file.h"

namespace {

using presets::BoardKey;
using presets::FileError;
using presets::PresetsFile;

// Follows a presets file from text to what a board would be sent, without any bus or board.
// parsePresets and readPresets give either a PresetsFile or a FileError with its line; presetFor
// picks the table for one board; checkPreset turns that table into a plan or a list of problems.
// Boards are plain BoardShape values taken from modelShape. The helper here unwraps a read result,
// and on an error it records a failure and returns an empty file, so tests that index the presets
// assert their number first.
PresetsFile good(const presets::ReadResult& result) {
  if (const auto* error = std::get_if<FileError>(&result))
    ADD_FAILURE() << "refused: " << error->text();
  const auto* file = std::get_if<PresetsFile>(&result);
  return file != nullptr ? *file : PresetsFile{};
}

TEST(PresetsFile, ReadsEveryKeyWithItsLine) {
  const PresetsFile file = good(presets::parsePresets(R"(# a rig
["1-2.3"]
outputs = 0x01
lines = 0x00000005
tristate = false
counters = [ { block = 0, counter = 1, mode = 2, load = 1000 },
             { block = 2, counter = 0, mode = 3 } ]

["serial:PN-0042"]
tristate = true

[Tavro]

[[brodny.counters]]
block = 1
counter = 2
mode = 0
)",
                                                      "boards.toml"));
  ASSERT_EQ(file.presets.size(), 4u);
  const presets::Preset& located = file.presets[0];
  EXPECT_EQ(located.key, (BoardKey{BoardKey::Kind::location, "1-2.3"}));
  EXPECT_EQ(located.line, 2u);
  // These are optional values, and reading one that is not set is undefined, so the test stops
  // here if any is missing.
  ASSERT_TRUE(located.outputs && located.lines && located.tristate);
  EXPECT_EQ(located.outputs->value, 1);
  EXPECT_EQ(located.outputs->line, 3u);
  EXPECT_EQ(located.lines->value, 5);
  EXPECT_EQ(located.lines->line, 4u);
  EXPECT_FALSE(located.tristate->value);
  ASSERT_EQ(located.counters.size(), 2u);
  EXPECT_EQ(located.counters[0].line, 6u);
  EXPECT_EQ(located.counters[0].mode, 2);
  EXPECT_EQ(located.counters[0].load, 1000);
  EXPECT_EQ(located.counters[1].line, 7u);
  EXPECT_EQ(located.counters[1].block, 2);
  // A missing load stays unset instead of becoming 0, since 0 is a value a file could ask for.
  EXPECT_FALSE(located.counters[1].load);

  EXPECT_EQ(file.presets[1].key, (BoardKey{BoardKey::Kind::serial, "PN-0042"}));
  EXPECT_TRUE(file.presets[1].tristate->value);
  // A table with nothing in it is still kept as a preset, with no key set.
  EXPECT_EQ(file.presets[2].key, (BoardKey{BoardKey::Kind::model, "Tavro"}));
  EXPECT_FALSE(file.presets[2].outputs || file.presets[2].lines || file.presets[2].tristate);
  // The name was written in lower case and is stored in the model's own spelling. The
  // double-bracket form of TOML gives the same counters as an inline array.
  EXPECT_EQ(file.presets[3].key, (BoardKey{BoardKey::Kind::model, "Brodny"}));
  ASSERT_EQ(file.presets[3].counters.size(), 1u);
  EXPECT_EQ(file.presets[3].counters[0].counter, 2);

  EXPECT_TRUE(good(presets::parsePresets("", "empty.toml")).presets.empty());
  EXPECT_TRUE(good(presets::parsePresets("# only comments\n\n", "c.toml")).presets.empty());
}

// Every table name a tool would take for a board, normalised once.
TEST(PresetsFile, TableNamesInEverySpelling) {
  struct Case {
    const char* name;
    BoardKey key;
  };
  // The second case is the largest location accepted: bus 255 with seven ports. Model names match
  // in any case and come back in one spelling, while a serial number is kept as written, spaces
  // included.
  for (const Case& c : {
           Case{"1-2.3", {BoardKey::Kind::location, "1-2.3"}},
           Case{"255-1.2.3.4.5.6.7", {BoardKey::Kind::location, "255-1.2.3.4.5.6.7"}},
           Case{"serial:PN-0042", {BoardKey::Kind::serial, "PN-0042"}},
           Case{"serial:a b", {BoardKey::Kind::serial, "a b"}},
           Case{"tavro", {BoardKey::Kind::model, "Tavro"}},
           Case{"ZEPHAL", {BoardKey::Kind::model, "Zephal"}},
           Case{"Fennow", {BoardKey::Kind::model, "Fennow"}},
       }) {
    SCOPED_TRACE(c.name);
    const auto key = presets::boardKeyOf(c.name);
    // The message is put together only when the check fails, so std::get asks for the string only
    // when the string is what the variant holds.
    ASSERT_TRUE(std::holds_alternative<BoardKey>(key)) << std::get<std::string>(key);
    EXPECT_EQ(std::get<BoardKey>(key), c.key);
  }
  // These sit just outside the rules: 256 is too high for a bus or a port, 0 too low, and eight
  // ports are one too many. Leading zeros are refused, so one place has one spelling and cannot
  // get two tables unnoticed. The serial prefix, unlike a model name, must be in lower case, and a
  // shortened model name such as tav does not count.
  for (const char* name :
       {"",       "1-",    "-1",      "1-2.",        "1-2..3",   "01-2",   "1-02",
        "0-1",    "1-0",   "1-256",   "256-1",       "1-2.3 ",   " 1-2",   "1-2.3.4.5.6.7.8.9",
        "1-+2",   "1-2-3", "serial:", "serial:\x01", "SERIAL:X", "tavro2", "tav",
        "Tavro ", "1-2/3"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::holds_alternative<std::string>(presets::boardKeyOf(name)));
  }
  // One character past the limit, with the prefix not counted.
  EXPECT_TRUE(std::holds_alternative<std::string>(
      presets::boardKeyOf("serial:" + std::string(presets::kMaxSerial + 1, 'x'))));
}

// A malformed file: the line and the reason, and no presets at all.
TEST(PresetsFile, RefusesMalformedFilesWithFileAndLine) {
  struct Case {
    const char* what;
    std::string text;
    unsigned line;
    const char* says;
  };
  const std::string tooManyCounters = [] {
    std::string text = "[tavro]\ncounters = [";
    for (std::size_t i = 0; i <= presets::kMaxCounters; ++i)
      text += "{ block = 0, counter = 0, mode = 0 },";
    return text + "]\n";
  }();
  for (const Case& c : {
           Case{"unknown key", "[\"1-2\"]\noutputs = 1\noutput = 3\n", 3, "unknown key 'output'"},
           Case{"outputs a string", "[tavro]\noutputs = \"1\"\n", 2,
                "outputs must be an integer (as 0x01), not a string"},
           Case{"lines a float", "[tavro]\nlines = 1.5\n", 2, "not a floating-point number"},
           Case{"tristate a number", "[tavro]\n\ntristate = 1\n", 3,
                "tristate must be true or false, not an integer"},
           Case{"counters a number", "[tavro]\ncounters = 5\n", 2, "counters must be an array"},
           Case{"counters a table", "[tavro.counters]\nblock = 0\n", 1,
                "counters must be an array"},
           Case{"a counter a number", "[tavro]\ncounters = [\n 1 ]\n", 3,
                "each counter must be a table"},
           Case{"mode a string", "[tavro]\ncounters = [{ block = 0, counter = 1, mode = \"2\" }]\n",
                2, "mode must be an integer, not a string"},
           Case{"load a boolean",
                "[tavro]\ncounters = [{ block = 0, counter = 1, mode = 2, load = true }]\n", 2,
                "load must be an integer, not a boolean"},
           Case{"unknown counter key",
                "[tavro]\ncounters = [{ block = 0, counter = 1, mode = 2, lod = 3 }]\n", 2,
                "unknown key 'lod' in a counter of [tavro]"},
           Case{"a counter without mode", "[tavro]\ncounters = [{ block = 0, counter = 1 }]\n", 2,
                "has no mode"},
           Case{"too many counters", tooManyCounters, 2, "more than 64 counters"},
           Case{"duplicate table", "[tavro]\n\n[tavro]\n", 3, ""},
           Case{"duplicate key", "[tavro]\noutputs = 1\noutputs = 2\n", 3, ""},
           Case{"one model in two spellings", "[Tavro]\n[tavro]\n", 2,
                "duplicate table: [tavro] names the boards of the table at line 1 again"},
           Case{"one serial quoted two ways", "[\"serial:X\"]\n['serial:X']\n", 2, ""},
           Case{"unknown table name", "[tavor]\n", 1, "'tavor' names no board"},
           Case{"a location with a leading zero", "[\"1-02\"]\n", 1, "is not a location"},
           Case{"an unquoted location", "[1-2.3]\noutputs = 1\n", 1, "write a location in quotes"},
           Case{"a key outside any table", "outputs = 1\n[tavro]\n", 1,
                "'outputs' stands outside a board's table"},
           Case{"a TOML syntax error", "[tavro]\noutputs = 0x\n", 2, ""},
           Case{"an unclosed header", "\n[\"1-2\"\n", 2, ""},
       }) {
    SCOPED_TRACE(c.what);
    const auto result = presets::parsePresets(c.text, "rig/boards.toml");
    const auto* error = std::get_if<FileError>(&result);
    // The pointer is used right below, so a text that is accepted by mistake ends the test here.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->line, c.line) << error->text();
    EXPECT_NE(error->text().find(c.says), std::string::npos) << error->text();
    // The path is used only as a label in the message; parsePresets is given the text and needs no
    // such file on disk.
    EXPECT_TRUE(error->text().starts_with("rig/boards.toml:" + std::to_string(c.line) + ": "))
        << error->text();
  }
  // A run of # is one long comment and valid TOML, so size is the only ground for refusing it. The
  // message has no line number because it concerns the whole file.
  const auto big = presets::parsePresets(std::string(presets::kMaxFileBytes + 1, '#'), "big.toml");
  ASSERT_TRUE(std::holds_alternative<FileError>(big));
  EXPECT_EQ(std::get<FileError>(big).text(), "big.toml: larger than 1024 KiB");
}

TEST(PresetsFile, AnUnreadableFileIsAnError) {
  const auto missing = presets::readPresets("/nonexistent/boards.toml");
  ASSERT_TRUE(std::holds_alternative<FileError>(missing));
  EXPECT_EQ(std::get<FileError>(missing).text(),
            "/nonexistent/boards.toml: cannot read it: No such file or directory");
  // A directory exists and would pass a mere test for existence, so it has to be refused with a
  // reason of its own.
  const auto directory = presets::readPresets("/");
  ASSERT_TRUE(std::holds_alternative<FileError>(directory));
  EXPECT_EQ(std::get<FileError>(directory).text(), "/: cannot read it: Is a directory");

  char path[] = "/tmp/presets-test-XXXXXX";
  // mkstemp fills in the X's in place, so path must be a writable array and not a pointer to a
  // literal. It also creates and opens the file; the descriptor is closed because the stream below
  // opens the file again by name.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // the file closed before it is read.
  std::ofstream(path) << "[brodny]\nlines = 0x0102\n";
  const PresetsFile file = good(presets::readPresets(path));
  ASSERT_EQ(file.presets.size(), 1u);
  EXPECT_EQ(file.presets[0].lines->value, 0x0102);
  EXPECT_EQ(file.path, path);
  std::remove(path);
}

// The example the packages carry reads as no presets; with its tables
// uncommented, each fits the boards it is written for.
TEST(PresetsFile, TheShippedExampleReadsAndItsTablesFit) {
  EXPECT_TRUE(good(presets::readPresets(EXAMPLE_PRESETS)).presets.empty());
  std::ifstream in(EXAMPLE_PRESETS);
  std::string text, line;
  while (std::getline(in, line)) {
    // A line counts as commented-out TOML if it starts with #[ or has a lower-case letter right
    // after the # and an equals sign with spaces around it. So #lines = 5 is uncommented, while #
    // lines = 5 stays a comment. The cast is needed because islower is undefined for negative char
    // values.
    const bool table =
        line.starts_with("#[") ||
        (line.size() > 2 && line[0] == '#' && line.find(" = ") != std::string::npos &&
         std::islower(static_cast<unsigned char>(line[1])));
    // Other lines are kept as they are instead of being dropped, so a line number in an error
    // matches the shipped file.
    text += (table ? line.substr(1) : line) + "\n";
  }
  const PresetsFile file = good(presets::parsePresets(text, "example"));
  // Without a fixed number the loop below would pass just as well if no table had been
  // uncommented.
  ASSERT_EQ(file.presets.size(), 3u);
  for (const presets::Preset& preset : file.presets) {
    // Only a model's table says what kind of board it is for. One named by location or serial
    // number does not, so it is checked against a Tavro.
    const auto board = preset.key.kind == BoardKey::Kind::model
                           ? *presets::modelShape(preset.key.text)
                           : *presets::modelShape("Tavro");
    EXPECT_TRUE(presets::checkPreset(preset, board).problems.empty()) << preset.key.header();
  }
}

presets::Preset presetOf(const std::string& body) {
  const auto result = presets::parsePresets("[tavro]\n" + body, "p.toml");
  if (const auto* error = std::get_if<FileError>(&result)) {
    ADD_FAILURE() << error->text();
    return {};
  }
  return std::get<PresetsFile>(result).presets.at(0);
}

// Per board kind: what fits and what does not, with the line that says it.
TEST(PresetPlan, FitsOrRefusesPerBoardKind) {
  const auto tavro = *presets::modelShape("Tavro");    // 4 bytes, 3 blocks
  const auto brodny = *presets::modelShape("Brodny");  // 2 bytes, no counters
  const auto zephal = *presets::modelShape("Zephal");  // no lines, 5 blocks
  const auto mirsk = *presets::modelShape("Mirsk");    // neither
  struct Case {
    const char* body;
    presets::BoardShape board;
    unsigned line;  // 0: it fits
    const char* says;
  };
  const std::vector<Case> cases{
      {"outputs = 0x0f\n", tavro, 0, ""},
      {"outputs = 0x10\n", tavro, 2, "outputs 0x10 names bytes beyond its 4 (0 to 0x0f)"},
      {"outputs = 0x03\n", brodny, 0, ""},
      {"outputs = 0x04\n", brodny, 2, "beyond its 2 (0 to 0x03)"},
      {"outputs = -1\n", tavro, 2, "outputs -1 names bytes beyond"},
      {"lines = 0xffffffff\n", tavro, 0, ""},
      {"lines = 0x100000000\n", tavro, 2, "do not fit its 32 lines (0 to 0xffffffff)"},
      {"lines = 0xffff\n", brodny, 0, ""},
      {"lines = 0x10000\n", brodny, 2, "lines 0x10000 do not fit its 16 lines (0 to 0xffff)"},
      {"lines = -5\n", brodny, 2, "lines -5 do not fit"},
      {"tristate = true\n", zephal, 2, "it has no digital lines"},
      {"lines = 1\n", mirsk, 2, "it has no digital lines"},
      {"counters = [{ block = 2, counter = 2, mode = 5, load = 65535 }]\n", tavro, 0, ""},
      {"counters = [{ block = 3, counter = 0, mode = 0 }]\n", tavro, 2,
       "block 3 is beyond its counter blocks (0 to 2)"},
      {"counters = [{ block = 4, counter = 0, mode = 0 }]\n", zephal, 0, ""},
      {"counters = [{ block = 5, counter = 0, mode = 0 }]\n", zephal, 2, "(0 to 4)"},
      {"counters = [{ block = -1, counter = 0, mode = 0 }]\n", zephal, 2, "block -1 is beyond"},
      {"counters = [{ block = 0, counter = 0, mode = 0 }]\n", brodny, 2, "no counter blocks"},
      {"counters = [{ block = 0, counter = 3, mode = 0 }]\n", tavro, 2, "counter 3 is not 0, 1"},
      {"counters = [{ block = 0, counter = 0, mode = 6 }]\n", tavro, 2,
       "mode 6 is not an 8254 mode (0 to 5)"},
      {"counters = [{ block = 0, counter = 0, mode = -1 }]\n", tavro, 2, "mode -1 is not"},
      {"counters = [{ block = 0, counter = 0, mode = 1, load = 65536 }]\n", tavro, 2,
       "load 65536 is not a count"},
      {"counters = [{ block = 0, counter = 0, mode = 1, load = -1 }]\n", tavro, 2, "load -1"},
      {"counters = [\n{ block = 1, counter = 1, mode = 1 },\n{ block = 1, counter = 1, mode = 2 "
       "}]\n",
       tavro, 4, "block 1 counter 1 is set at line 3 already"},
      // One bad item refuses the whole preset, whatever fits.
      {"outputs = 0x01\ncounters = [{ block = 0, counter = 0, mode = 9 }]\n", tavro, 3, "mode 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.body) + " on a " + c.board.model);
    const presets::Checked checked = presets::checkPreset(presetOf(c.body), c.board);
    if (c.line == 0) {
      EXPECT_TRUE(checked.problems.empty()) << checked.problems.front().reason;
      continue;
    }
    // Exactly one problem is expected, so a single mistake must not set off further complaints.
    ASSERT_EQ(checked.problems.size(), 1u);
    EXPECT_EQ(checked.problems[0].line, c.line);
    EXPECT_NE(checked.problems[0].reason.find(c.says), std::string::npos)
        << checked.problems[0].reason;
    // A preset with a problem leaves the plan empty even for the parts that fit. In the last case
    // outputs = 0x01 is fine for the board, yet configure stays false because of mode 9.
    EXPECT_FALSE(checked.plan.configure || checked.plan.writeLines);
    EXPECT_TRUE(checked.plan.counters.empty());
  }
}

// One configuration, one write of the lines, one request per counter.
TEST(PresetPlan, APresetIsAtMostOneConfigurationOneWriteAndOneRequestPerCounter) {
  const auto tavro = *presets::modelShape("Tavro");
  const auto full = presets::checkPreset(
      presetOf("outputs = 0x01\nlines = 5\ntristate = true\ncounters = [{ block = 0, counter = 1, "
               "mode = 2, load = 1000 }, { block = 2, counter = 0, mode = 3 }]\n"),
      tavro);
  ASSERT_TRUE(full.problems.empty());
  // Outputs and tristate share one configuration request, so either of them is enough to need it,
  // while the lines are marked separately as a write.
  EXPECT_TRUE(full.plan.configure);
  EXPECT_EQ(full.plan.outputs, 0x01);
  EXPECT_TRUE(full.plan.tristate);
  EXPECT_TRUE(full.plan.writeLines);
  EXPECT_EQ(full.plan.lines, 5u);
  ASSERT_EQ(full.plan.counters.size(), 2u);
  EXPECT_EQ(full.plan.counters[0].load, 1000);
  // The second counter gave no load, and the plan keeps it that way, so it is set to its mode
  // without being given a count.
  EXPECT_FALSE(full.plan.counters[1].load);

  // The lines' configuration without lines: their initial values are 0 and
  // no write follows; counters alone touch no line.
  const auto outputsOnly = presets::checkPreset(presetOf("outputs = 0x03\n"), tavro);
  EXPECT_TRUE(outputsOnly.plan.configure);
  EXPECT_FALSE(outputsOnly.plan.writeLines);
  const auto countersOnly =
      presets::checkPreset(presetOf("counters = [{ block = 0, counter = 0, mode = 0 }]\n"), tavro);
  EXPECT_FALSE(countersOnly.plan.configure || countersOnly.plan.writeLines);
  EXPECT_EQ(countersOnly.plan.counters.size(), 1u);
}

// A location's table before a serial number's before a model's; a location's
// and a serial number's table both naming one board is a conflict.
TEST(PresetPlan, ABoardsTableIsItsLocationsThenItsSerialsThenItsModels) {
  const PresetsFile file = good(presets::parsePresets(
      "[\"1-1\"]\n[\"serial:S1\"]\n[tavro]\n[\"serial:S2\"]\n", "boards.toml"));
  presets::BoardShape board = *presets::modelShape("Tavro");
  // Lines are counted from 1, so 0 is free to mean that no table was picked.
  const auto lineOf = [&](const presets::BoardShape& b) {
    const presets::Choice choice = presets::presetFor(file, b);
    return choice.preset == nullptr ? 0u : choice.preset->line;
  };
  // The same board is changed step by step from here on, so each check depends on the location and
  // serial number left by the ones before it.
  board.location = "1-1";
  EXPECT_EQ(lineOf(board), 1u);
  board.location = "1-2";
  board.serial = "S2";
  // The serial's table wins although the model's stands earlier in the file: the kind of name
  // decides, not the order of the tables.
  EXPECT_EQ(lineOf(board), 4u);
  board.serial = "S3";
  EXPECT_EQ(lineOf(board), 3u);
  board.location = "1-1";
  board.serial = "S1";
  const presets::Choice both = presets::presetFor(file, board);
  ASSERT_NE(both.conflict, nullptr);
  EXPECT_EQ(both.conflict->line, 2u);
  presets::BoardShape brodny = *presets::modelShape("Brodny");
  brodny.location = "1-9";
  // A board that no table names is an ordinary outcome, reported as a null preset, so callers must
  // test for it before use.
  EXPECT_EQ(presets::presetFor(file, brodny).preset, nullptr);
}

}  // namespace
