// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormctl/command_line.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "library/ormlink_events.h"
#include "tools/common/numbers.h"

namespace ormctl {

using tools::parseDuration;
using tools::parseNumber;

// Turns the arguments of ormctl into a Command, or into one message that says what is wrong with
// them. parseCommandLine picks a parse function by the command's name, and each of these draws its
// arguments in order from one Reader. The Reader keeps the first failure, after which its reads of
// boards, numbers, text and times give nothing. A parse function can therefore run on without
// testing each step, but it must test failed() before it dereferences what it read. Ranges that
// depend on the board are left open here, since no board has been looked up yet.
const std::string_view kUsageLine =
    "usage: ormctl list | lines|byte|line|config|counter|record|watch BOARD ... (ormctl --help)\n";

// The limits and defaults are written out in this text, such as board index 0 to 30 and counter
// modes 0 to 5. A change to kMaxBoardIndex or kMaxMode must be made here too.
const std::string_view kHelpText =
    R"(ormctl: drive Ormel boards from the command line.

usage:
  ormctl list                           the boards found: index, product, name,
                                        DIO bytes, counter blocks, location,
                                        serial number
  ormctl lines BOARD [VALUE]            read or write all digital lines
                                        (line n is bit n of VALUE)
  ormctl byte BOARD N [VALUE]           read or write byte N (lines 8N to 8N+7)
  ormctl line BOARD N [0|1]             read or write line N (a write reads
                                        all lines and writes them back)
  ormctl config BOARD [--mask M] [--initial VALUE] [--tristate]
                                        configure the lines: bit n of M makes
                                        byte n an output (default 0: all inputs;
                                        only bytes 0-7 can be named, and only
                                        bytes the board has); VALUE the initial
                                        line values; --tristate releases every
                                        line
  ormctl counter BOARD BLOCK COUNTER [mode MODE [load COUNT]]
                                        read an 8254 counter (0-2 of a block),
                                        or set its mode (0-5) and load a count
  ormctl record BOARD [--lines] [--counter BLOCK:COUNTER[:MODE[:LOAD]]]...
                (--samples N | --duration T) [--interval T]
                [--format csv|vcd|sr] [--quiet] --output FILE
                                        sample the lines (one read of all of
                                        them a sample) and the named counters
                                        into FILE: CSV, VCD or a sigrok
                                        session (sr, needs --interval), from
                                        its name or --format; '-' is standard
                                        output (CSV). Lines are recorded when --lines
                                        is given or no counter is named.
                                        CSV and VCD hold a counter's 16-bit
                                        count, a sigrok session its 64-bit
                                        total in its mode (see frequency;
                                        float32: exact up to 2^24).
                                        --interval 0 (default): as fast as the
                                        board answers. --duration counts from
                                        the first sample. The start time (UTC)
                                        is in CSV's start_utc column and VCD's
                                        $date. Ctrl-C ends it; the file stays
                                        complete.
  ormctl watch BOARD [--lines MASK] [--counter BLOCK:COUNTER[:MODE[:LOAD]]]...
               [--interval T] [--json]  print the board's events until Ctrl-C:
                                        the state, then each change of the
                                        lines in MASK (default all) and of
                                        the counters (64-bit totals), marked
                                        late or ambiguous where changes may
                                        have been missed; the board leaving
                                        and coming back; --json: one JSON
                                        object a line (interval default 10ms)
  ormctl frequency BOARD BLOCK:COUNTER[:MODE[:LOAD]] [--gate T] [--interval T]
                                        the frequency of the signal the
                                        counter counts, from its counts over
                                        the gate time (default 1s)
                                        The board cannot tell how a counter
                                        is programmed: give the mode (0, 2,
                                        3 or 4) and the load it was given
                                        ('0:1:2:1000'; modes 2 and 3 need
                                        the load). Without them the counter
                                        is counted as in mode 0 (a wrap every
                                        65536 counts), and a counter in mode
                                        2 or 3 gets wrong totals.
  ormctl period BOARD LINE [--edges N] [--interval T] [--timeout T]
                                        the period of a line's signal, timed
                                        between N rising (or falling) edges
                                        (default 11; interval default 1ms)
  ormctl apply [--config FILE] [--check] [BOARD...]
                                        give the boards (default: every board
                                        attached) the state their presets set
                                        (FILE, default /etc/ormel/boards.toml):
                                        each board all or nothing. --check
                                        checks the file against the boards (and
                                        the models) and sends nothing
  ormctl --help                         this text
  ormctl --version                      the version and the boards' vendor ID

BOARD names a board as 'ormctl list' shows it: its index (0 to 30; indices
follow the product order, and boards of one model the order of their
locations), its location (where it is plugged, as 1-2.3: bus 1, port 3 of the
hub on port 2) or its serial number (serial:ABC123). Numbers are decimal,
hexadecimal (0x1f) or binary (0b0101). Times T are seconds, or a number with
us, ms, s, m or h (250ms, 1.5s). Exit status: 0 on success, 1 when the
library or a board reports a failure, 2 for a bad command line; a recording
ended by Ctrl-C gives 130 (SIGTERM: 143). A reader that closes the pipe
ormctl writes to ends it quietly, as SIGPIPE ends any program (141).
)";

// Gives the name back as the user would type it: a serial number is kept without its prefix, so
// ABC123 is shown as serial:ABC123.
std::string BoardName::shown() const {
  switch (kind) {
    case Kind::index:
      return std::to_string(index);
    case Kind::location:
      return text;
    case Kind::serial:
      return "serial:" + text;
  }
  // Not reached for the three kinds above; it gives the function a value to return on every path.
  return text;
}

namespace {

// The argument as the messages quote it: 'text'. (Built by appending: GCC 12
// at -O3 takes "'" + std::string(...) for an overlapping copy, -Wrestrict.)
std::string quoted(std::string_view text) {
  std::string out = "'";
  out += text;
  out += '\'';
  return out;
}

constexpr std::uint64_t kMaxBoardIndex = 30;  // the library records 31 boards at most
// 255, so that a number that passes this bound can be cast to std::uint8_t without loss.
constexpr std::uint64_t kMaxBlockIndex = std::numeric_limits<std::uint8_t>::max();
// For numbers that no fixed limit applies to at this stage: anything that fits 64 bits passes.
constexpr std::uint64_t kAnyNumber = std::numeric_limits<std::uint64_t>::max();
// Used for the BLOCK:COUNTER form only; the counter command leaves this check to the library.
constexpr std::uint8_t kMaxCounter = 2;
constexpr std::uint8_t kMaxMode = 5;  // the 8254's modes
constexpr std::size_t kMaxWatchedCounters = ORM_WATCH_MAX_COUNTERS;

// Reads the arguments in order, remembering the first problem.
class Reader {
 public:
  // Keeps views only: the argument array and the texts it points to must outlive the Reader and
  // whatever views it hands out.
  explicit Reader(std::span<const std::string_view> args) : args_(args) {}

  bool done() const { return next_ >= args_.size(); }
  // Looks without consuming, and does not regard an earlier failure. The callers dereference the
  // result only after done() has been false.
  std::optional<std::string_view> peek() const {
    if (done()) return std::nullopt;
    return args_[next_];
  }
  // Does not check for the end, so it belongs after a peek that found an argument.
  void skip() { ++next_; }

  // A number argument, named for the message if it is missing or bad.
  std::optional<std::uint64_t> number(std::string_view what, std::uint64_t max) {
    // After an earlier failure nothing is consumed and no message is made, so the first problem
    // stays the one reported.
    if (failed()) return std::nullopt;
    if (done()) return fail(std::string(what) + " is missing");
    // The argument is consumed even if it proves bad. That does no harm, because the failure stops
    // all later reads.
    const std::string_view text = args_[next_++];
    std::optional<std::uint64_t> value = parseNumber(text, max);
    if (!value)
      return fail(quoted(text) + " is not a valid " + std::string(what) + " (0 to " +
                  std::to_string(max) + ")");
    return value;
  }

  // A board: an index, a location or serial:NUMBER.
  std::optional<BoardName> board() {
    if (failed()) return std::nullopt;
    if (done()) return fail("board index is missing");
    // Peeks rather than takes, because the index case below hands the same argument to number(),
    // which consumes it itself.
    const std::string_view text = *peek();
    constexpr std::string_view kSerial = "serial:";
    // Must come before the test for a hyphen: serial:PN-0042 holds one and would otherwise pass
    // for a location.
    if (text.starts_with(kSerial)) {
      skip();
      if (text.size() == kSerial.size()) return fail("'serial:' needs the board's serial number");
      return BoardName(BoardName::Kind::serial, text.substr(kSerial.size()));
    }
    // A hyphen is what tells a location from an index: 1-2.3 is a location, while 3 goes on to be
    // read as a number. Whether such a place exists is not checked here.
    if (text.find('-') != std::string_view::npos) {
      skip();
      return BoardName(BoardName::Kind::location, text);
    }
    const auto index = number("board index", kMaxBoardIndex);
    if (!index) return std::nullopt;
    return BoardName(static_cast<unsigned>(*index));
  }

  // A number whose range depends on the board: checked once it is known.
  std::optional<std::uint64_t> boardNumber(std::string_view what) {
    if (failed()) return std::nullopt;
    if (done()) return fail(std::string(what) + " is missing");
    const std::string_view text = args_[next_++];
    std::optional<std::uint64_t> value = parseNumber(text, kAnyNumber);
    // The message gives the accepted notations instead of a range, as the range is not known until
    // the board is.
    if (!value)
      return fail(quoted(text) + " is not a valid " + std::string(what) +
                  " (a number: decimal, 0x hexadecimal or 0b binary)");
    return value;
  }

  // The value of an option, as text.
  std::optional<std::string_view> text(std::string_view option) {
    // The next argument is taken as it stands, even when it is empty or looks like an option.
    // Callers that need more than that test it themselves.
    if (failed()) return std::nullopt;
    if (done()) return fail(std::string(option) + " needs a value");
    return args_[next_++];
  }

  std::optional<std::chrono::nanoseconds> duration(std::string_view option) {
    const auto given = text(option);
    // A missing value has already been recorded by text(), so there is no second message to make.
    if (!given) return std::nullopt;
    const auto value = parseDuration(*given);
    if (!value)
      return fail(quoted(*given) + " is not a valid time for " + std::string(option) +
                  " (seconds, or a number with us, ms, s, m or h: 250ms, 1.5s)");
    return value;
  }

  // Returns std::nullopt so that a function yielding any std::optional can write "return
  // fail(...)". The message must not be empty, because an empty error_ is what means "no failure".
  std::nullopt_t fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return std::nullopt;
  }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

  // After the last expected argument.
  void expectEnd() {
    // Arguments left over after a failure are merely unread, so they are called unexpected only
    // when nothing else went wrong.
    if (!done() && !failed()) fail("unexpected argument '" + std::string(args_[next_]) + "'");
  }

 private:
  std::span<const std::string_view> args_;
  std::size_t next_ = 0;
  std::string error_;
};

std::optional<Command> parseLines(Reader& in) {
  LinesCommand command{};
  const auto board = in.board();
  // No test of failed() is needed: after a bad board, boardNumber returns nothing and leaves the
  // first message alone.
  if (!in.done()) command.value = in.boardNumber("value for the lines");
  in.expectEnd();
  if (in.failed()) return std::nullopt;
  // The dereference relies on the test above: wherever board() returns nothing it has recorded a
  // failure.
  command.board = *board;
  return command;
}

std::optional<Command> parseByte(Reader& in) {
  ByteCommand command{};
  const auto board = in.board();
  const auto byte = in.boardNumber("byte number");
  if (!in.done() && !in.failed()) {
    // The bound of 0xFF makes the cast below lossless; a value of 256 ends in a message instead of
    // becoming 0.
    if (const auto value = in.number("byte value", 0xFF))
      command.value = static_cast<std::uint8_t>(*value);
  }
  in.expectEnd();
  if (in.failed()) return std::nullopt;
  command.board = *board;
  command.byte = *byte;
  return command;
}

std::optional<Command> parseLine(Reader& in) {
  LineCommand command{};
  const auto board = in.board();
  const auto line = in.boardNumber("line number");
  if (!in.done() && !in.failed()) {
    // Only 0 and 1 get past number(), so this comparison merely turns the digit into a bool.
    if (const auto value = in.number("line value", 1)) command.value = *value != 0;
  }
  in.expectEnd();
  if (in.failed()) return std::nullopt;
  command.board = *board;
  command.line = *line;
  return command;
}

std::optional<Command> parseConfig(Reader& in) {
  ConfigCommand command{};
  const auto board = in.board();
  // Options may come in any order. One given twice is not refused: the later value replaces the
  // earlier one.
  while (!in.done() && !in.failed()) {
    const std::string_view option = *in.peek();
    in.skip();
    if (option == "--tristate") {
      command.tristate = true;
    } else if (option == "--mask") {
      if (const auto mask = in.boardNumber("output mask")) command.outputMask = *mask;
    } else if (option == "--initial") {
      if (const auto initial = in.boardNumber("initial value for the lines"))
        command.initial = *initial;
    } else {
      in.fail("unknown config option '" + std::string(option) + "'");
    }
  }
  if (in.failed()) return std::nullopt;
  command.board = *board;
  return command;
}

std::optional<Command> parseCounter(Reader& in) {
  CounterCommand command{};
  const auto board = in.board();
  const auto block = in.boardNumber("block number");
  const auto counter = in.number("counter number", kMaxBlockIndex);  // the library checks 0-2
  if (!in.done() && !in.failed()) {
    if (*in.peek() != "mode") {
      // There is an argument that is not "mode", so expectEnd always fails here and names it as
      // unexpected.
      in.expectEnd();
    } else {
      in.skip();
      if (const auto mode = in.number("counter mode", kMaxMode))
        command.mode = static_cast<std::uint8_t>(*mode);
      // The load is looked for only inside the mode branch, so "load" cannot be given without a
      // mode before it.
      if (!in.done() && !in.failed()) {
        if (*in.peek() != "load") {
          in.expectEnd();
        } else {
          in.skip();
          // The count must fit 16 bits, so 65535 is the largest here, whereas the load in
          // BLOCK:COUNTER:MODE:LOAD may also be written as 65536.
          if (const auto count = in.number("count", 0xFFFF))
            command.load = static_cast<std::uint16_t>(*count);
        }
      }
    }
  }
  // Catches what follows a complete command, such as a word after the count. If an inner call has
  // failed already, this one changes nothing.
  in.expectEnd();
  if (in.failed()) return std::nullopt;
  command.board = *board;
  command.block = *block;
  command.counter = static_cast<std::uint8_t>(*counter);
  return command;
}

// A poll interval: above 0 and at most an hour.
void readInterval(Reader& in, std::string_view option, std::chrono::nanoseconds& interval) {
  const auto value = in.duration(option);
  // The failure is recorded by then, and the caller's interval keeps the value it had.
  if (!value) return;
  if (value->count() <= 0 || *value > std::chrono::hours(1))
    in.fail(std::string(option) + " must be above 0 and at most 1h");
  else
    interval = *value;
}

// One --counter BLOCK:COUNTER[:MODE[:LOAD]], not named before.
void readCounter(Reader& in, std::string_view option, std::vector<CountedCounter>& counters) {
  // Only block and counter are compared with those named before. 0:1 and 0:1:2:1000 are thus the
  // same counter, and giving both is refused even though their modes differ.
  const auto text = in.text(option);
  if (!text) return;
  const auto parsed = parseCountedCounter(*text);
  if (!parsed.counter)
    in.fail(parsed.error);
  else if (std::ranges::find(counters, parsed.counter->ref, &CountedCounter::ref) != counters.end())
    in.fail("counter " + std::string(*text) + " is named twice");
  else
    counters.push_back(*parsed.counter);
}

std::optional<Command> parseRecord(Reader& in) {
  RecordCommand command{};
  const auto board = in.board();
  // Kept apart from command.format, so that after the loop a format that was given can be told
  // from one still to be found from the file's name.
  std::optional<std::string_view> format;
  bool outputGiven = false;
  while (!in.done() && !in.failed()) {
    const std::string_view option = *in.peek();
    in.skip();
    if (option == "--lines") {
      command.lines = true;
    } else if (option == "--quiet") {
      command.quiet = true;
    } else if (option == "--counter") {
      readCounter(in, option, command.counters);
    } else if (option == "--samples") {
      const auto text = in.text(option);
      // Leaves the loop with the failure recorded, and the test right after the loop then returns.
      if (!text) break;
      const auto samples = parseNumber(*text, kAnyNumber);
      if (!samples || *samples == 0)
        in.fail(quoted(*text) + " is not a valid number of samples (1 or more)");
      else
        command.samples = samples;
    } else if (option == "--duration") {
      if (const auto duration = in.duration(option)) {
        // A zero duration is assigned all the same below, but the recorded failure keeps the
        // command from being returned.
        if (duration->count() == 0) in.fail("--duration must be longer than 0");
        command.duration = duration;
      }
    } else if (option == "--interval") {
      // 0: as fast as the board answers; at most what a watch takes.
      if (const auto interval = in.duration(option)) {
        // Unlike readInterval, this lets 0 through, since record gives it a meaning of its own. A
        // session file still refuses it further down.
        if (*interval > std::chrono::hours(1))
          in.fail("--interval must be at most 1h");
        else
          command.interval = *interval;
      }
    } else if (option == "--format") {
      format = in.text(option);
      // The name is checked while it is read, which is what allows the unchecked dereference of
      // formatNamed after the loop.
      if (format && !recording::formatNamed(*format))
        in.fail("unknown format '" + std::string(*format) + "' (csv, vcd or sr)");
    } else if (option == "--output") {
      if (const auto output = in.text(option)) {
        command.output = std::string(*output);
        // An empty file name counts as none given, so it ends in the message that asks for
        // --output. As the flag is set anew each time, the last --output decides.
        outputGiven = !output->empty();
      }
    } else {
      in.fail("unknown record option '" + std::string(option) + "'");
    }
  }
  if (in.failed()) return std::nullopt;
  // The rules that tie options together wait until all are read, because the options may come in
  // any order.
  if (command.counters.size() > kMaxWatchedCounters)
    return in.fail("record takes at most " + std::to_string(kMaxWatchedCounters) + " counters");
  if (command.samples && command.duration) return in.fail("give --samples or --duration, not both");
  // Exactly one of the two must be there: the line above refuses both, this one refuses neither. A
  // recording therefore has an end even without Ctrl-C.
  if (!command.samples && !command.duration)
    return in.fail("record needs --samples N or --duration T");
  if (!outputGiven) return in.fail("record needs --output FILE ('-': standard output)");
  // A format that was given wins over the file's name: --output run.csv --format vcd writes VCD.
  if (format) {
    command.format = *recording::formatNamed(*format);
  } else if (const auto fromName = recording::formatOfPath(command.output)) {
    command.format = *fromName;
  } else {
    return in.fail("cannot tell the format of '" + command.output +
                   "' from its name: give --format csv, vcd or sr");
  }
  // A session file has one sample rate: the interval's.
  if (command.format == recording::Format::sr && command.interval.count() == 0)
    return in.fail("a sigrok session file (sr) needs an --interval above 0: its sample rate");
  // With no counter named, the lines are recorded even without --lines, so a recording is never
  // empty of channels.
  if (command.counters.empty()) command.lines = true;
  command.board = *board;
  return command;
}

std::optional<Command> parseApply(Reader& in) {
  ApplyCommand command{};
  // Boards and options may be mixed freely here. If no board is named the list stays empty, which
  // the help text describes as every attached board.
  while (!in.done() && !in.failed()) {
    // Not skipped at once as in the other loops, because a board's name must still be unread when
    // board() is called.
    const std::string_view argument = *in.peek();
    if (argument == "--check") {
      in.skip();
      command.check = true;
    } else if (argument == "--config") {
      in.skip();
      const auto path = in.text(argument);
      if (path && path->empty()) in.fail("--config needs a file name");
      // Given twice, --config is refused rather than replaced; the test must come before the
      // assignment that follows.
      if (path && command.config) in.fail("--config is given twice");
      if (path) command.config = std::string(*path);
    } else if (argument.starts_with("-")) {
      // Has to be ruled out before board() is tried, which would take a mistyped option for a
      // location because of its hyphen.
      in.fail("unknown apply option '" + std::string(argument) + "'");
    } else if (const auto board = in.board()) {
      // Compares the names as they were typed. Whether an index and a location mean the same board
      // cannot be seen here.
      if (std::ranges::find(command.boards, *board) != command.boards.end())
        in.fail("board " + board->shown() + " is named twice");
      command.boards.push_back(*board);
    }
  }
  if (in.failed()) return std::nullopt;
  return command;
}

std::optional<Command> parseWatch(Reader& in) {
  WatchCommand command{};
  const auto board = in.board();
  while (!in.done() && !in.failed()) {
    const std::string_view option = *in.peek();
    in.skip();
    if (option == "--interval") {
      readInterval(in, option, command.interval);
    } else if (option == "--lines") {
      if (const auto text = in.text(option)) {
        // Assigned before it is tested: a bad mask leaves the field empty, but the failure then
        // keeps the command from being returned. Without --lines the field keeps its default.
        command.lines = parseNumber(*text, kAnyNumber);
        if (!command.lines)
          in.fail(std::string("'").append(*text) + "' is not a valid line mask (bit n: line n)");
      }
    } else if (option == "--counter") {
      readCounter(in, option, command.counters);
    } else if (option == "--json") {
      command.json = true;
    } else {
      in.fail("unknown watch option '" + std::string(option) + "'");
    }
  }
  if (in.failed()) return std::nullopt;
  if (command.counters.size() > kMaxWatchedCounters)
    return in.fail("watch takes at most " + std::to_string(kMaxWatchedCounters) + " counters");
  command.board = *board;
  return command;
}

std::optional<Command> parseFrequency(Reader& in) {
  FrequencyCommand command{};
  const auto board = in.board();
  // The counter is an argument by position, so its form is passed in place of an option's name; if
  // it is missing the message reads "the counter (...) needs a value".
  const auto text =
      in.failed() ? std::nullopt : in.text("the counter (BLOCK:COUNTER[:MODE[:LOAD]])");
  if (text) {
    const auto parsed = parseCountedCounter(*text);
    if (parsed.counter)
      command.counter = *parsed.counter;
    else
      in.fail(parsed.error);
  }
  // The options are read only after the counter, so an option in the counter's place is parsed as
  // a counter and refused.
  while (!in.done() && !in.failed()) {
    const std::string_view option = *in.peek();
    in.skip();
    if (option == "--gate")
      readInterval(in, option, command.gate);
    else if (option == "--interval")
      readInterval(in, option, command.interval);
    else
      in.fail("unknown frequency option '" + std::string(option) + "'");
  }
  if (in.failed()) return std::nullopt;
  command.board = *board;
  return command;
}

std::optional<Command> parsePeriod(Reader& in) {
  PeriodCommand command{};
  const auto board = in.board();
  const auto line = in.boardNumber("line number");
  while (!in.done() && !in.failed()) {
    const std::string_view option = *in.peek();
    in.skip();
    if (option == "--edges") {
      if (const auto text = in.text(option)) {
        const auto edges = parseNumber(*text, 100000);
        // N edges enclose N - 1 periods, so two are the fewest that can time one; 11 edges span
        // ten.
        if (!edges || *edges < 2)
          in.fail(std::string("'").append(*text) +
                  "' is not a valid number of edges (2 to 100000)");
        else
          command.edges = static_cast<std::uint32_t>(*edges);
      }
    } else if (option == "--interval") {
      readInterval(in, option, command.interval);
    } else if (option == "--timeout") {
      // The timeout shares the interval's bounds: above 0 and at most an hour, so it cannot be
      // used to wait without end.
      readInterval(in, option, command.timeout);
    } else {
      in.fail("unknown period option '" + std::string(option) + "'");
    }
  }
  if (in.failed()) return std::nullopt;
  command.board = *board;
  command.line = *line;
  return command;
}

}  // namespace

// Splits the text at its colons, reads each part as a number, and then checks the load against
// what the mode can count with. It uses no Reader and returns its message, so the caller decides
// how to report it.
CountedCounterResult parseCountedCounter(std::string_view text) {
  const auto invalid = [text](std::string_view why) {
    std::string message = "'";
    message.append(text).append("' is not a valid counter (").append(why).append(")");
    return CountedCounterResult{std::nullopt, std::move(message)};
  };
  constexpr std::string_view kForm = "BLOCK:COUNTER[:MODE[:LOAD]], counter 0 to 2";
  std::vector<std::string_view> parts;
  // Stops after a fifth part, which is enough to know that there are too many. "0:1:2:1000" gives
  // the parts 0, 1, 2 and 1000 and ends at the missing colon.
  for (std::size_t start = 0; parts.size() <= 4;) {
    const std::size_t colon = text.find(':', start);
    // For the last part npos is passed on as the length, which takes all that is left of the text.
    parts.push_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 2 || parts.size() > 4) return invalid(kForm);
  const auto block = parseNumber(parts[0], kMaxBlockIndex);
  const auto number = parseNumber(parts[1], kMaxCounter);
  if (!block || !number) return invalid(kForm);
  CountedCounter counter{
      {static_cast<std::uint8_t>(*block), static_cast<std::uint8_t>(*number)}, std::nullopt, 0};
  // Without a mode the field stays empty, which keeps "not told" apart from a mode 0 that was
  // given.
  if (parts.size() == 2) return {counter, {}};
  const auto mode = parseNumber(parts[2], kMaxMode);
  if (!mode) return invalid(kForm);
  // Modes 1 and 5 reload on a gate edge that the host cannot see.
  if (*mode == 1 || *mode == 5) return invalid("modes 0, 2, 3 and 4 can be counted");
  counter.mode = static_cast<std::uint8_t>(*mode);
  constexpr std::uint64_t kLoads = 65536;  // 0 stands for it, as on the chip
  if (parts.size() == 4) {
    const auto load = parseNumber(parts[3], kLoads);
    if (!load) return invalid("a load of 1 to 65536, 0: 65536");
    // Stored as it was typed, so 0 stays 0 here; only the local load below turns it into 65536 for
    // the checks.
    counter.load = static_cast<std::uint32_t>(*load);
  }
  // The load the checks work with: "0:1:2:0" gives 65536, "0:1:2:1000" gives 1000. A missing load
  // also becomes 65536, but for modes 2 and 3 the next test refuses that case.
  const std::uint64_t load = parts.size() == 4 && counter.load != 0 ? counter.load : kLoads;
  // Modes 0 and 4 may leave the load out; modes 2 and 3 start over from it, so totals cannot be
  // worked out without it.
  if ((*mode == 2 || *mode == 3) && parts.size() < 4)
    return invalid("mode " + std::to_string(*mode) +
                   " counts from its load: BLOCK:COUNTER:" + std::to_string(*mode) + ":LOAD");
  if (*mode == 2 && load < 2) return invalid("mode 2 needs a load of 2 or more");
  // Loads of 2 and 5 are both refused, the first as too small and the second as odd. A load of 0
  // passes, since it stands for 65536.
  if (*mode == 3 && (load < 4 || load % 2 != 0))
    return invalid("mode 3 needs an even load of 4 or more");
  return {counter, {}};
}

ParseResult parseCommandLine(std::span<const std::string_view> args) {
  // Must come first, because front() and subspan(1) below need at least one argument.
  if (args.empty()) return {std::nullopt, "no command given"};
  const std::string_view name = args.front();
  Reader in(args.subspan(1));
  std::optional<Command> command;
  if (name == "--help" || name == "-h" || name == "help") {
    // Extra arguments are a failure here too. The command is still set on the next line, but the
    // test at the end discards it.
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
  } else if (name == "record") {
    command = parseRecord(in);
  } else if (name == "watch") {
    command = parseWatch(in);
  } else if (name == "frequency") {
    command = parseFrequency(in);
  } else if (name == "period") {
    command = parsePeriod(in);
  } else if (name == "apply") {
    command = parseApply(in);
  } else {
    // Returns directly, since the Reader has not read anything and holds no message for this case.
    return {std::nullopt, "unknown command '" + std::string(name) + "'"};
  }
  // The one place where the Reader's message leaves it. Every parse function returns nothing only
  // after a recorded failure, so past this point command holds a value.
  if (in.failed()) return {std::nullopt, in.error()};
  return {command, {}};
}

}  // namespace ormctl
