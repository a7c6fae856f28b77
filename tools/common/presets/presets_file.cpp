// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/common/presets/presets_file.h"

#include <fcntl.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "common/board_models.h"
#include "tools/common/file_descriptor.h"

namespace presets {
namespace {

// Reads a presets file into a list of board tables, or into one error with its path and line.
// Control runs from readPresetsIfAny through readPresets, which loads the bytes, to parsePresets,
// which has the TOML parsed, turns each table's name into a BoardKey and lets TableReader fill the
// Preset. The first error found ends the reading, and no partial list is returned. Only form is
// judged here: names, keys, types and limits on size. Whether a value fits a board is left to
// checkPreset, which knows the board's shape.
constexpr std::string_view kSerialPrefix = "serial:";
constexpr unsigned kMaxPortDepth = 7;  // USB allows hubs five deep below the root hub's port

std::string quoted(std::string_view text) {
  std::string out = "'";
  out.append(text).append("'");
  return out;
}

std::string modelList() {
  std::string list;
  for (const models::ModelRow& row : models::kModels)
    list += (list.empty() ? "" : ", ") + std::string(row.name);
  return list;
}

// A decimal number from 1 to max, without sign, blank or leading zero.
std::optional<unsigned> placeNumber(std::string_view text, unsigned max) {
  // Three digits at most keep the value under 1000, so the sum cannot overflow. Refusing a leading
  // zero gives each number one spelling, and locations can be compared as text.
  if (text.empty() || text.size() > 3 || text.front() == '0') return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

// "BUS-PORT[.PORT]...", as the library writes a location.
std::optional<std::string> locationOf(std::string_view text) {
  // The caller has made sure that there is a dash; without one, dash + 1 would wrap round to 0 and
  // the whole text would be read as ports too.
  const std::size_t dash = text.find('-');
  const auto bus = placeNumber(text.substr(0, dash), 255);
  if (!bus) return std::nullopt;
  std::string_view ports = text.substr(dash + 1);
  unsigned depth = 0;
  while (true) {
    const std::size_t dot = ports.find('.');
    // For "1-2.3" the first turn reads 2 at depth 1 and the second reads 3 at depth 2, where no
    // dot is left and the loop ends. "1-2." fails, because the text after the dot is empty.
    if (!placeNumber(ports.substr(0, dot), 255) || ++depth > kMaxPortDepth) return std::nullopt;
    if (dot == std::string_view::npos) break;
    ports.remove_prefix(dot + 1);
  }
  return std::string(text);
}

// Gives the wording for the "not ..." half of a wrongType message.
std::string typeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
      return "a date or time";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

unsigned lineOf(const toml::source_region& source) {
  return source.begin.line;
}

// Reads one table's keys; the first problem ends the reading.
class TableReader {
 public:
  // Only a reference to the path is kept, so the string must outlive the reader.
  TableReader(const std::string& path) : path_(path) {}

  // Returns nothing on success. The preset's key must be set before the call, since the messages
  // quote its header; after an error the preset may be half filled and is to be dropped. The table
  // is walked in the order of its keys, not of the file, so with several mistakes the one reported
  // need not be the topmost.
  std::optional<FileError> read(const toml::key& name, const toml::table& table, Preset& preset) {
    const std::string where = " in " + preset.key.header();
    for (auto&& [key, node] : table) {
      const std::string_view k = key.str();
      const unsigned line = lineOf(key.source());
      if (k == "outputs" || k == "lines") {
        const auto* value = node.as_integer();
        if (value == nullptr) return wrongType(line, k, "an integer (as 0x01)", node);
        (k == "outputs" ? preset.outputs : preset.lines) = At<std::int64_t>{value->get(), line};
      } else if (k == "tristate") {
        const auto* value = node.as_boolean();
        if (value == nullptr) return wrongType(line, k, "true or false", node);
        preset.tristate = At<bool>{value->get(), line};
      } else if (k == "counters") {
        if (auto problem = counters(line, node, preset)) return problem;
      } else if (node.is_table() && preset.key.kind == BoardKey::Kind::location) {
        // Without quotes, TOML splits [1-2.3] at the dot into a table "3" inside a table "1-2".
        // The outer name is a valid location by itself, so the mistake comes to light only here.
        return error(line, std::string("[").append(name.str()) + "." + std::string(k) +
                               "] is a table inside a table: write a location in quotes, as "
                               "[\"1-2.3\"]");
      } else {
        return error(line, "unknown key " + quoted(k) + where +
                               " (a board's table holds outputs, lines, tristate and counters)");
      }
    }
    return std::nullopt;
  }

 private:
  std::optional<FileError> counters(unsigned line, const toml::node& node, Preset& preset) {
    const auto* list = node.as_array();
    if (list == nullptr)
      return wrongType(line, "counters", "an array of tables ([ { block = 0, ... } ])", node);
    // Checked before the elements are read, so an overlong list is refused whatever it holds.
    if (list->size() > kMaxCounters)
      return error(line, "more than " + std::to_string(kMaxCounters) + " counters in " +
                             preset.key.header());
    for (const toml::node& element : *list) {
      const unsigned at = lineOf(element.source());
      const auto* table = element.as_table();
      if (table == nullptr)
        return wrongType(at, "each counter", "a table ({ block = 0, counter = 1, mode = 2 })",
                         element);
      CounterPreset counter;
      counter.line = at;
      // These flags record which keys were written, because a 0 in the counter could be either
      // given or missing.
      bool block = false, index = false, mode = false;
      for (auto&& [key, value] : *table) {
        const std::string_view k = key.str();
        const unsigned keyLine = lineOf(key.source());
        const auto* number = value.as_integer();
        // Stays null for load, which goes into an optional instead: there, absence has a meaning
        // of its own.
        std::int64_t* target = nullptr;
        if (k == "block") {
          target = &counter.block;
          block = true;
        } else if (k == "counter") {
          target = &counter.counter;
          index = true;
        } else if (k == "mode") {
          target = &counter.mode;
          mode = true;
        } else if (k != "load") {
          return error(keyLine, "unknown key " + quoted(k) + " in a counter of " +
                                    preset.key.header() +
                                    " (a counter holds block, counter, mode and load)");
        }
        // Comes after the key is recognised, so an unknown key is reported as unknown whatever the
        // type of its value.
        if (number == nullptr) return wrongType(keyLine, k, "an integer", value);
        if (target != nullptr)
          *target = number->get();
        else
          counter.load = number->get();
      }
      // Names the first one missing in the order block, counter, mode, at the line of the counter
      // itself.
      for (const auto& [given, name] :
           {std::pair{block, "block"}, std::pair{index, "counter"}, std::pair{mode, "mode"}})
        if (!given)
          return error(at, "a counter of " + preset.key.header() + " has no " + name +
                               " (each counter needs block, counter and mode; load may be left "
                               "out)");
      preset.counters.push_back(counter);
    }
    return std::nullopt;
  }

  std::optional<FileError> wrongType(unsigned line, std::string_view key, std::string_view wanted,
                                     const toml::node& node) {
    return error(line,
                 std::string(key) + " must be " + std::string(wanted) + ", not " + typeName(node));
  }

  std::optional<FileError> error(unsigned line, std::string reason) {
    return FileError{path_, line, std::move(reason)};
  }

  const std::string& path_;
};

}  // namespace

// Rebuilds the heading as one would write it in the file, for use in messages. A model is shown in
// lower case, so Tavro gives [tavro], whichever spelling the file used.
std::string BoardKey::header() const {
  switch (kind) {
    case Kind::location:
      return "[\"" + text + "\"]";
    case Kind::serial:
      return "[\"serial:" + text + "\"]";
    case Kind::model:
      break;
  }
  std::string lower = text;
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return "[" + lower + "]";
}

// Returns the key, or the reason why the name is none. The order of the tests matters: the serial
// prefix comes first because a serial number may hold a dash, as in "serial:PN-0042". Any other
// name with a dash is taken for an attempt at a location, so models are tried last.
std::variant<BoardKey, std::string> boardKeyOf(std::string_view name) {
  const std::string shown = quoted(name);
  if (name.starts_with(kSerialPrefix)) {
    const std::string_view serial = name.substr(kSerialPrefix.size());
    if (serial.empty()) return shown + " names no serial number";
    // The shortened name keeps its opening quote from the cut text, and the message adds the
    // closing one after the dots.
    if (serial.size() > kMaxSerial)
      return "the serial number in " + shown.substr(0, 40) + "...' is longer than " +
             std::to_string(kMaxSerial) + " characters";
    // Bytes of 0x80 and up fail whether char is signed or not: as negative numbers they miss the
    // lower bound, otherwise the upper one.
    if (!std::ranges::all_of(serial, [](char c) { return c >= 0x20 && c <= 0x7E; }))
      return "the serial number in " + shown + " holds characters a serial number cannot have";
    return BoardKey{BoardKey::Kind::serial, std::string(serial)};
  }
  if (name.find('-') != std::string_view::npos) {
    if (auto location = locationOf(name)) return BoardKey{BoardKey::Kind::location, *location};
    return shown +
           " is not a location: BUS-PORT[.PORT]... with numbers from 1, as \"1-2.3\" (bus 1, port "
           "3 of the hub on port 2)";
  }
  for (const models::ModelRow& row : models::kModels) {
    // Lengths must agree as well, so a mere beginning of a model's name does not match. The key
    // takes the table's spelling rather than the file's, which makes [Tavro] and [TAVRO] equal
    // keys.
    const bool same = std::ranges::equal(name, row.name, [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) ==
             std::tolower(static_cast<unsigned char>(b));
    });
    if (same) return BoardKey{BoardKey::Kind::model, std::string(row.name)};
  }
  return shown + " names no board: a table is named by a location (\"1-2.3\"), " +
         "\"serial:NUMBER\" or a model (" + modelList() + ")";
}

std::string FileError::text() const {
  std::string text = path;
  if (line != 0) text.append(":").append(std::to_string(line));
  return text.append(": ").append(reason);
}

// Works on text alone, without touching the file system; path serves only for messages and the
// result.
ReadResult parsePresets(std::string_view text, const std::string& path) {
  if (text.size() > kMaxFileBytes)
    return FileError{path, 0, "larger than " + std::to_string(kMaxFileBytes / 1024) + " KiB"};
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    return FileError{path, lineOf(e.source()), std::string(e.description())};
  }
  PresetsFile file{.path = path, .presets = {}};
  TableReader reader(path);
  for (auto&& [key, node] : root) {
    const unsigned line = lineOf(key.source());
    const auto* table = node.as_table();
    // An array of tables, [[tavro]], ends here too, since its node is an array.
    if (table == nullptr)
      return FileError{path, line,
                       quoted(key.str()) +
                           " stands outside a board's table: the file holds tables, one per "
                           "board, as [\"1-2.3\"], [\"serial:PN-0042\"] or [tavro]"};
    // Equality is enough, because the list grows by one table a turn; the table after the last
    // allowed one is refused before it is read.
    if (file.presets.size() == kMaxTables)
      return FileError{path, line, "more than " + std::to_string(kMaxTables) + " tables"};
    auto named = boardKeyOf(key.str());
    if (const auto* problem = std::get_if<std::string>(&named))
      return FileError{path, line, *problem};
    Preset preset;
    preset.key = std::get<BoardKey>(named);
    preset.line = line;
    if (auto problem = reader.read(key, *table, preset)) return *problem;
    file.presets.push_back(std::move(preset));
  }
  // The parser hands out tables in the order of their names. Sorting by line restores the file's
  // order, so that the duplicate check below calls the later table the repetition and points back
  // to the earlier one.
  std::ranges::sort(file.presets, {}, &Preset::line);
  // Two spellings of one name ([Tavro] and [tavro]) are one table written twice.
  for (std::size_t i = 0; i < file.presets.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (file.presets[i].key == file.presets[j].key)
        return FileError{path, file.presets[i].line,
                         "duplicate table: " + file.presets[i].key.header() +
                             " names the boards of the table at line " +
                             std::to_string(file.presets[j].line) + " again"};
  return file;
}

// Loads the file into memory up to the size limit and passes it on; opening and reading errors are
// reported without a line number.
ReadResult readPresets(const std::string& path) {
  // Non-blocking: a FIFO named by mistake does not hold the reader.
  const tools::FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  // Reads errno, so it must be called straight after the call that failed.
  const auto unreadable = [&path] {
    return FileError{path, 0, std::string("cannot read it: ") + std::strerror(errno)};
  };
  if (!file.valid()) return unreadable();
  // The one byte more than the limit tells a file of just the allowed size from a larger one,
  // which parsePresets then refuses without the rest being read.
  std::string text(kMaxFileBytes + 1, '\0');
  std::size_t size = 0;
  while (size < text.size()) {
    const ssize_t got = read(file.get(), text.data() + size, text.size() - size);
    // A signal that interrupts the read is no error. Short reads are also normal, so the loop goes
    // on until the end of the file or a full buffer.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return unreadable();
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  // Cuts off the zero bytes of the buffer that were not filled, which the parser would otherwise
  // see as text.
  text.resize(size);
  return parsePresets(text, path);
}

// A missing file counts as an empty list only when named is false. Other failures of access, such
// as a directory that may not be searched, go on to readPresets, which reports them.
ReadResult readPresetsIfAny(const std::string& path, bool named) {
  if (!named && access(path.c_str(), F_OK) != 0 && errno == ENOENT) return PresetsFile{path, {}};
  return readPresets(path);
}

}  // namespace presets
