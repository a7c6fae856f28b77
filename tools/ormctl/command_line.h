// ormctl's command line: what each command asks for, and its usage text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace ormctl {

// Board indices as the user gives them; above what the library can address
// they simply name no board.
using BoardIndex = unsigned;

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
  std::uint8_t byte;
  std::optional<std::uint8_t> value;
};
struct LineCommand {
  BoardIndex board;
  std::uint8_t line;
  std::optional<bool> value;
};
struct ConfigCommand {
  BoardIndex board;
  std::uint8_t outputMask = 0;  // bit n makes byte n an output
  std::uint64_t initial = 0;    // initial line values, line n = bit n
  bool tristate = false;
};
// Reads the count, or sets the mode (and loads a count).
struct CounterCommand {
  BoardIndex board;
  std::uint8_t block;
  std::uint8_t counter;
  std::optional<std::uint8_t> mode;
  std::optional<std::uint16_t> load;
};

using Command = std::variant<HelpCommand, ListCommand, LinesCommand, ByteCommand, LineCommand,
                             ConfigCommand, CounterCommand>;

struct ParseResult {
  std::optional<Command> command;
  std::string error;  // what is wrong, when there is no command
};

// args: the arguments after the program name.
ParseResult parseCommandLine(std::span<const std::string_view> args);

extern const std::string_view kUsageLine;
extern const std::string_view kHelpText;

}  // namespace ormctl
