/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// ormctl's command line: what each command asks for, and its usage text.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/recording/writer.h"

namespace ormctl {

// A board as the user names it: its index (0 to 30: the library records at
// most 31 boards), where it is plugged ("1-2.3": a location always holds a
// '-', so it is never taken for an index) or its serial number
// ("serial:ABC123").
struct BoardName {
  enum class Kind { index, location, serial };
  Kind kind = Kind::index;
  unsigned index = 0;
  std::string text;  // the location or the serial number

  BoardName() = default;
  BoardName(unsigned boardIndex) : index(boardIndex) {}  // NOLINT: an index names a board
  BoardName(Kind nameKind, std::string_view name) : kind(nameKind), text(name) {}
  bool operator==(const BoardName&) const = default;
  // As the user wrote it.
  std::string shown() const;
};
using BoardIndex = BoardName;

struct HelpCommand {};
struct ListCommand {};
// All lines at once; line n is bit n of the value.
struct LinesCommand {
  BoardIndex board;
  std::optional<std::uint64_t> value;  // write when present, else read
};
// One byte of eight lines (byte n holds lines 8n to 8n+7).
struct ByteCommand {
  BoardIndex board;
  std::uint64_t byte;  // checked against the board before use
  std::optional<std::uint8_t> value;
};
struct LineCommand {
  BoardIndex board;
  std::uint64_t line;  // checked against the board before use
  std::optional<bool> value;
};
struct ConfigCommand {
  BoardIndex board;
  std::uint64_t outputMask = 0;  // bit n makes byte n an output (bytes 0 to 7)
  std::uint64_t initial = 0;     // initial line values, line n = bit n
  bool tristate = false;
};
// Reads the count, or sets the mode (and loads a count).
struct CounterCommand {
  BoardIndex board;
  std::uint64_t block;  // checked against the board before use
  std::uint8_t counter;
  std::optional<std::uint8_t> mode;
  std::optional<std::uint16_t> load;
};

struct CounterRef {
  std::uint8_t block;
  std::uint8_t counter;
  bool operator==(const CounterRef&) const = default;
};
// A counter whose counts are totalled: the board cannot say how a counter is
// programmed, so the user does ("BLOCK:COUNTER:MODE:LOAD"). Without a mode
// it is counted as in mode 0: a wrap every 65536 counts.
struct CountedCounter {
  CounterRef ref;
  std::optional<std::uint8_t> mode;  // 0, 2, 3 or 4; none: taken as 0
  std::uint32_t load = 0;            // 1 to 65536, 0: 65536 (as on the chip)
  bool operator==(const CountedCounter&) const = default;
};
// Samples the lines and counters into a file.
struct RecordCommand {
  BoardIndex board;
  bool lines = false;  // also set when no counter is named
  std::vector<CounterRef> counters;
  std::optional<std::uint64_t> samples;
  std::optional<std::chrono::nanoseconds> duration;  // exactly one of the two
  std::chrono::nanoseconds interval{0};
  std::string output;  // "-": standard output
  recording::Format format = recording::Format::csv;
  bool quiet = false;
};
// Prints the events of a watch (line edges, counters) until stopped.
struct WatchCommand {
  BoardIndex board;
  std::chrono::nanoseconds interval{std::chrono::milliseconds(10)};
  std::optional<std::uint64_t> lines;  // the mask; default: every line of the board
  std::vector<CountedCounter> counters;
  bool json = false;
};
// The frequency of a counted signal: counts over a gate time.
struct FrequencyCommand {
  BoardIndex board;
  CountedCounter counter;
  std::chrono::nanoseconds gate{std::chrono::seconds(1)};
  std::chrono::nanoseconds interval{std::chrono::milliseconds(10)};
};
// The period of a line's signal: timing between its edges.
struct PeriodCommand {
  BoardIndex board;
  std::uint64_t line;        // checked against the board before use
  std::uint32_t edges = 11;  // of one direction: edges - 1 periods
  std::chrono::nanoseconds interval{std::chrono::milliseconds(1)};
  std::chrono::nanoseconds timeout{std::chrono::seconds(60)};
};

// Gives boards the state that the presets file sets for them.
struct ApplyCommand {
  std::optional<std::string> config;  // the presets file; none: the default one
  bool check = false;                 // check the file against the boards, send nothing
  std::vector<BoardName> boards;      // none: every board attached
};

using Command = std::variant<HelpCommand, ListCommand, LinesCommand, ByteCommand, LineCommand,
                             ConfigCommand, CounterCommand, RecordCommand, WatchCommand,
                             FrequencyCommand, PeriodCommand, ApplyCommand>;

struct ParseResult {
  std::optional<Command> command;
  std::string error;  // what is wrong, when there is no command
};

// "BLOCK:COUNTER[:MODE[:LOAD]]", as watch and frequency take a counter:
// the counter, or what is wrong with the text.
struct CountedCounterResult {
  std::optional<CountedCounter> counter;
  std::string error;
};
CountedCounterResult parseCountedCounter(std::string_view text);

// args: the arguments after the program name.
ParseResult parseCommandLine(std::span<const std::string_view> args);

extern const std::string_view kUsageLine;
extern const std::string_view kHelpText;

}  // namespace ormctl
