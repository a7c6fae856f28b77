/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The presets file: the state each board is given when it arrives, one TOML
// table per board, named as every tool names boards:
//
//   ["1-2.3"]              # where it is plugged; or ["serial:PN-0042"];
//   outputs = 0x01         # or [tavro]: every Tavro without a table of its own
//   lines = 0x00000005
//   tristate = false
//   counters = [ { block = 0, counter = 1, mode = 2, load = 1000 } ]
//
// Reading checks the file's form: TOML syntax, table names, known keys and
// their types, and bounds on its size. Whether the numbers fit a board is
// decided for each board (preset_plan.h), so that one table that a board
// cannot take does not stop the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace presets {

// The file read when none is named.
inline constexpr std::string_view kDefaultPath = "/etc/ormel/boards.toml";
// Bounds on what is read: bytes of the file, tables, counters of one table.
inline constexpr std::size_t kMaxFileBytes = 1 << 20;
inline constexpr std::size_t kMaxTables = 1024;
inline constexpr std::size_t kMaxCounters = 64;
// The longest serial number a table may name (the library's text holds 127).
inline constexpr std::size_t kMaxSerial = 127;

// Whom a table is for, in its normalised form: a location as the library
// writes it ("1-2.3"), a serial number, or a model named as the library
// names it ("Tavro").
struct BoardKey {
  enum class Kind { location, serial, model };
  Kind kind = Kind::model;
  std::string text;
  bool operator==(const BoardKey&) const = default;
  // As a table header writes it: ["1-2.3"], ["serial:PN-0042"], [tavro].
  std::string header() const;
};

// A table name, normalised, or why it names no board.
std::variant<BoardKey, std::string> boardKeyOf(std::string_view tableName);

// A value and the line of the file it stands on (from 1).
template <class T>
struct At {
  T value{};
  unsigned line = 0;
};

struct CounterPreset {
  unsigned line = 0;
  std::int64_t block = 0;
  std::int64_t counter = 0;
  std::int64_t mode = 0;
  std::optional<std::int64_t> load;
};

struct Preset {
  BoardKey key;
  unsigned line = 0;  // of the table's header
  std::optional<At<std::int64_t>> outputs;
  std::optional<At<std::int64_t>> lines;
  std::optional<At<bool>> tristate;
  std::vector<CounterPreset> counters;
};

struct PresetsFile {
  std::string path;             // as it was named, for messages
  std::vector<Preset> presets;  // in the file's order
};

// What is wrong with a file: where, and why. Shown as "PATH:LINE: reason"
// (the line is 0 for a file that could not be read).
struct FileError {
  std::string path;
  unsigned line = 0;
  std::string reason;
  std::string text() const;
};

using ReadResult = std::variant<PresetsFile, FileError>;

// Reads and checks the file at path.
ReadResult readPresets(const std::string& path);
// Checks text as the contents of a file named path.
ReadResult parsePresets(std::string_view text, const std::string& path);
// As readPresets, for a tool that watches boards: the default file may be
// absent, and then no board has a preset (an empty file); a file that was
// named must be there.
ReadResult readPresetsIfAny(const std::string& path, bool named);

}  // namespace presets
