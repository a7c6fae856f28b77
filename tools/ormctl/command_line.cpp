#include "tools/ormctl/command_line.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "tools/ormctl/numbers.h"

namespace ormctl {

const std::string_view kUsageLine =
    "usage: ormctl list | lines|byte|line|config|counter BOARD ... (ormctl --help)\n";

const std::string_view kHelpText =
    R"(ormctl: drive Ormel boards from the command line.

usage:
  ormctl list                           the boards found: index, product, name,
                                        DIO bytes, counter blocks
  ormctl lines BOARD [VALUE]            read or write all digital lines
                                        (line n is bit n of VALUE)
  ormctl byte BOARD N [VALUE]           read or write byte N (lines 8N to 8N+7)
  ormctl line BOARD N [0|1]             read or write line N
  ormctl config BOARD [--mask M] [--initial VALUE] [--tristate]
                                        configure the lines: bit n of M makes
                                        byte n an output (default 0: all inputs);
                                        VALUE the initial line values; --tristate
                                        releases every line
  ormctl counter BOARD BLOCK COUNTER [mode MODE [load COUNT]]
                                        read an 8254 counter (0-2 of a block),
                                        or set its mode (0-5) and load a count
  ormctl --help                         this text

BOARD is an index from 'ormctl list'. Numbers are decimal, hexadecimal (0x1f)
or binary (0b0101). Exit status: 0 on success, 1 when the library or a board
reports a failure, 2 for a bad command line.
)";

namespace {

constexpr std::uint64_t kMaxIndex = std::numeric_limits<std::uint8_t>::max();
constexpr std::uint8_t kMaxMode = 5;  // the 8254's modes

// Reads the arguments in order, remembering the first problem.
class Reader {
 public:
  explicit Reader(std::span<const std::string_view> args) : args_(args) {}

  bool done() const { return next_ >= args_.size(); }
  std::optional<std::string_view> peek() const {
    if (done()) return std::nullopt;
    return args_[next_];
  }
  void skip() { ++next_; }

  // A number argument, named for the message if it is missing or bad.
  std::optional<std::uint64_t> number(std::string_view what, std::uint64_t max) {
    if (failed()) return std::nullopt;
    if (done()) return fail(std::string(what) + " is missing");
    const std::string_view text = args_[next_++];
    std::optional<std::uint64_t> value = parseNumber(text, max);
    if (!value)
      return fail("'" + std::string(text) + "' is not a valid " + std::string(what) +
                  " (0 to " + std::to_string(max) + ")");
    return value;
  }

  std::nullopt_t fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return std::nullopt;
  }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

  // After the last expected argument.
  void expectEnd() {
    if (!done() && !failed()) fail("unexpected argument '" + std::string(args_[next_]) + "'");
  }

 private:
  std::span<const std::string_view> args_;
  std::size_t next_ = 0;
  std::string error_;
};

std::optional<Command> parseLines(Reader& in) {
  LinesCommand command{};
  const auto board = in.number("board index", kMaxIndex);
  if (!in.done()) command.value = in.number("line values", std::numeric_limits<std::uint64_t>::max());
  in.expectEnd();
  if (in.failed()) return std::nullopt;
  command.board = static_cast<BoardIndex>(*board);
  return command;
}

std::optional<Command> parseByte(Reader& in) {
  ByteCommand command{};
  const auto board = in.number("board index", kMaxIndex);
  const auto byte = in.number("byte number", kMaxIndex);
  if (!in.done() && !in.failed()) {
    if (const auto value = in.number("byte value", 0xFF)) command.value = static_cast<std::uint8_t>(*value);
  }
  in.expectEnd();
  if (in.failed()) return std::nullopt;
  command.board = static_cast<BoardIndex>(*board);
  command.byte = static_cast<std::uint8_t>(*byte);
  return command;
}

std::optional<Command> parseLine(Reader& in) {
  LineCommand command{};
  const auto board = in.number("board index", kMaxIndex);
  const auto line = in.number("line number", kMaxIndex);
  if (!in.done() && !in.failed()) {
    if (const auto value = in.number("line value", 1)) command.value = *value != 0;
  }
  in.expectEnd();
  if (in.failed()) return std::nullopt;
  command.board = static_cast<BoardIndex>(*board);
  command.line = static_cast<std::uint8_t>(*line);
  return command;
}

std::optional<Command> parseConfig(Reader& in) {
  ConfigCommand command{};
  const auto board = in.number("board index", kMaxIndex);
  while (!in.done() && !in.failed()) {
    const std::string_view option = *in.peek();
    in.skip();
    if (option == "--tristate") {
      command.tristate = true;
    } else if (option == "--mask") {
      if (const auto mask = in.number("output mask", 0xFF))
        command.outputMask = static_cast<std::uint8_t>(*mask);
    } else if (option == "--initial") {
      if (const auto initial =
              in.number("initial line values", std::numeric_limits<std::uint64_t>::max()))
        command.initial = *initial;
    } else {
      in.fail("unknown config option '" + std::string(option) + "'");
    }
  }
  if (in.failed()) return std::nullopt;
  command.board = static_cast<BoardIndex>(*board);
  return command;
}

std::optional<Command> parseCounter(Reader& in) {
  CounterCommand command{};
  const auto board = in.number("board index", kMaxIndex);
  const auto block = in.number("block number", kMaxIndex);
  const auto counter = in.number("counter number", kMaxIndex);
  if (!in.done() && !in.failed()) {
    if (*in.peek() != "mode") {
      in.expectEnd();
    } else {
      in.skip();
      if (const auto mode = in.number("counter mode", kMaxMode))
        command.mode = static_cast<std::uint8_t>(*mode);
      if (!in.done() && !in.failed()) {
        if (*in.peek() != "load") {
          in.expectEnd();
        } else {
          in.skip();
          if (const auto count = in.number("count", 0xFFFF))
            command.load = static_cast<std::uint16_t>(*count);
        }
      }
    }
  }
  in.expectEnd();
  if (in.failed()) return std::nullopt;
  command.board = static_cast<BoardIndex>(*board);
  command.block = static_cast<std::uint8_t>(*block);
  command.counter = static_cast<std::uint8_t>(*counter);
  return command;
}

}  // namespace

ParseResult parseCommandLine(std::span<const std::string_view> args) {
  if (args.empty()) return {std::nullopt, "no command given"};
  const std::string_view name = args.front();
  Reader in(args.subspan(1));
  std::optional<Command> command;
  if (name == "--help" || name == "-h" || name == "help") {
    in.expectEnd();
    command = HelpCommand{};
  } else if (name == "list") {
    in.expectEnd();
    command = ListCommand{};
  } else if (name == "lines") {
    command = parseLines(in);
  } else if (name == "byte") {
    command = parseByte(in);
  } else if (name == "line") {
    command = parseLine(in);
  } else if (name == "config") {
    command = parseConfig(in);
  } else if (name == "counter") {
    command = parseCounter(in);
  } else {
    return {std::nullopt, "unknown command '" + std::string(name) + "'"};
  }
  if (in.failed()) return {std::nullopt, in.error()};
  return {command, {}};
}

}  // namespace ormctl
