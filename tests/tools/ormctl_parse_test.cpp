// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// ormctl's number forms, command line and status messages: no board needed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/common/numbers.h"
#include "tools/ormctl/command_line.h"
#include "tools/ormctl/status_messages.h"

namespace {

using namespace ormctl;
using namespace tools;

TEST(OrmctlNumbers, AcceptsDecimalHexAndBinaryAndRefusesTheRest) {
  struct Case {
    const char* text;
    // Highest value allowed, itself included.
    std::uint64_t max;
    std::optional<std::uint64_t> expected;
  };
  // Limits are tested on both sides: 255 passes a maximum of 255 and 256 does not, and 2^64 must
  // be refused and not wrap to 0. The whole text has to be a number, so signs, spaces, a prefix
  // without digits and a digit foreign to the base (0b102) give an empty optional.
  const Case cases[] = {
      {"0", 255, 0},
      {"42", 255, 42},
      {"0x1F", 255, 31},
      {"0Xa5", 255, 0xA5},
      {"0b101", 255, 5},
      {"0B11111111", 255, 255},
      {"255", 255, 255},
      {"256", 255, {}},
      {"0x100", 255, {}},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, {}},
      {"-1", 255, {}},
      {"+1", 255, {}},
      {"", 255, {}},
      {"0x", 255, {}},
      {"0b", 255, {}},
      {"0b102", 255, {}},
      {"12a", 255, {}},
      {" 1", 255, {}},
      {"1 ", 255, {}},
      {"0x-1", 255, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseNumber(c.text, c.max), c.expected);
  }
}

// A group of eight bits is one byte of lines: 0xA5 gives 10100101 and 0xC3 gives 11000011. The
// second argument is the width, in bits here and in digits for hex(), and short values are filled
// with zeros: 0x1 at width 4 is 0001.
TEST(OrmctlNumbers, ShowsLinesAsBitsHighestLineFirst) {
  EXPECT_EQ(bitString(0xA5C3, 16), "10100101 11000011");
  EXPECT_EQ(bitString(0x1, 4), "0001");
  EXPECT_EQ(bitString(0x80000001, 32), "10000000 00000000 00000000 00000001");
  EXPECT_EQ(hex(0x3e8, 4), "0x03e8");
}

// Taking a vector lets the tests write the arguments as a braced list. The result holds a command,
// or none and the reason in error.
ParseResult parse(std::vector<std::string_view> args) {
  return parseCommandLine(args);
}

TEST(OrmctlCommandLine, ReadsEachCommandsArguments) {
  const auto lines = parse({"lines", "1", "0b1010"});
  // An ASSERT ends the test here on a refusal; the next line would otherwise dereference an empty
  // optional.
  ASSERT_TRUE(lines.command) << lines.error;
  const auto& l = std::get<LinesCommand>(*lines.command);
  EXPECT_EQ(l.board, 1u);
  EXPECT_EQ(l.value, 10u);

  // A board by index, by location (it holds a '-') or by serial number.
  struct Named {
    std::string_view arg;
    BoardName name;
  };
  // 30 is the highest index. -1 holds a '-' and so is read as a location, not as a negative index.
  // A serial number is stored without its prefix, and shown() must put it back to give the
  // argument as it was typed.
  for (const Named& n :
       {Named{"30", BoardName(30u)}, Named{"1-2.3", BoardName(BoardName::Kind::location, "1-2.3")},
        Named{"-1", BoardName(BoardName::Kind::location, "-1")},
        Named{"serial:AB-12", BoardName(BoardName::Kind::serial, "AB-12")}}) {
    SCOPED_TRACE(n.arg);
    const auto named = parse({"watch", n.arg});
    ASSERT_TRUE(named.command) << named.error;
    EXPECT_TRUE(std::get<WatchCommand>(*named.command).board == n.name);
    EXPECT_EQ(std::get<WatchCommand>(*named.command).board.shown(), n.arg);
  }

  const auto line = parse({"line", "0", "31", "1"});
  ASSERT_TRUE(line.command) << line.error;
  EXPECT_EQ(std::get<LineCommand>(*line.command).line, 31);
  EXPECT_EQ(std::get<LineCommand>(*line.command).value, true);

  // Without a third argument the byte is read, and value stays empty, which keeps a read apart
  // from a write of 0.
  const auto byteRead = parse({"byte", "0", "2"});
  ASSERT_TRUE(byteRead.command) << byteRead.error;
  EXPECT_FALSE(std::get<ByteCommand>(*byteRead.command).value);

  // --tristate is a flag and takes no value, so --initial right after it must be read as the next
  // option.
  const auto config = parse({"config", "2", "--tristate", "--initial", "0x1234", "--mask", "0x3"});
  ASSERT_TRUE(config.command) << config.error;
  const auto& c = std::get<ConfigCommand>(*config.command);
  EXPECT_TRUE(c.tristate);
  EXPECT_EQ(c.outputMask, 3);
  EXPECT_EQ(c.initial, 0x1234u);

  // mode and load are words among the arguments. 0xffff is the highest count in this form, one
  // below the 65536 that BLOCK:COUNTER:MODE:LOAD accepts.
  const auto load = parse({"counter", "0", "2", "1", "mode", "3", "load", "0xffff"});
  ASSERT_TRUE(load.command) << load.error;
  const auto& k = std::get<CounterCommand>(*load.command);
  EXPECT_EQ(k.block, 2);
  EXPECT_EQ(k.counter, 1);
  EXPECT_EQ(k.mode, 3);
  EXPECT_EQ(k.load, 0xFFFF);

  // With no mode given the field stays empty, which marks a read of the counter.
  const auto read = parse({"counter", "0", "0", "2"});
  ASSERT_TRUE(read.command) << read.error;
  EXPECT_FALSE(std::get<CounterCommand>(*read.command).mode);
}

TEST(OrmctlCommandLine, NamesWhatIsWrong) {
  struct Case {
    std::vector<std::string_view> args;
    const char* error;
  };
  // A refusal quotes the argument as typed and, where there is a range, gives its bounds. Several
  // cases lie just outside: index 31, mode 6, byte 0x100 (256), count 65536. load has its place
  // after a mode, so without one it is an unexpected argument.
  const Case cases[] = {
      {{}, "no command given"},
      {{"blink"}, "unknown command 'blink'"},
      {{"list", "now"}, "unexpected argument 'now'"},
      {{"lines"}, "board index is missing"},
      {{"lines", "zero"}, "'zero' is not a valid board index (0 to 30)"},
      {{"lines", "31"}, "'31' is not a valid board index (0 to 30)"},
      {{"lines", "serial:"}, "'serial:' needs the board's serial number"},
      {{"lines", "0", "0b102"},
       "'0b102' is not a valid value for the lines (a number: decimal, 0x hexadecimal or 0b "
       "binary)"},
      {{"config", "0", "--initial", "x"},
       "'x' is not a valid initial value for the lines (a number: decimal, 0x hexadecimal or 0b "
       "binary)"},
      {{"line", "0", "3", "2"}, "'2' is not a valid line value (0 to 1)"},
      {{"byte", "0", "1", "0x100"}, "'0x100' is not a valid byte value (0 to 255)"},
      {{"byte", "0"}, "byte number is missing"},
      {{"config", "0", "--mask"}, "output mask is missing"},
      {{"config", "0", "--outputs", "3"}, "unknown config option '--outputs'"},
      {{"counter", "0", "0", "1", "mode", "6"}, "'6' is not a valid counter mode (0 to 5)"},
      {{"counter", "0", "0", "1", "mode", "2", "load", "65536"},
       "'65536' is not a valid count (0 to 65535)"},
      {{"counter", "0", "0", "1", "load", "5"}, "unexpected argument 'load'"},
      {{"--help", "list"}, "unexpected argument 'list'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const ParseResult result = parse(c.args);
    EXPECT_FALSE(result.command);
    EXPECT_EQ(result.error, c.error);
  }
}

TEST(OrmctlNumbers, ReadsTimesInTheirUnits) {
  using std::chrono::nanoseconds;
  struct Case {
    const char* text;
    std::optional<nanoseconds> expected;
  };
  // A bare number is in seconds, and m is minutes where ms is milliseconds. A point needs digits
  // after it but none before: .25 passes, 1. does not. The ceiling is 366 days of 24 hours, 8784h;
  // one hour more is refused, as is a number too long for 64 bits, which must not wrap into the
  // range.
  const Case cases[] = {
      {"0", nanoseconds(0)},
      {"2", nanoseconds(2'000'000'000)},
      {"0.5", nanoseconds(500'000'000)},
      {".25", nanoseconds(250'000'000)},
      {"250ms", nanoseconds(250'000'000)},
      {"1.5s", nanoseconds(1'500'000'000)},
      {"100us", nanoseconds(100'000)},
      {"0.0000000019", nanoseconds(1)},  // past a nanosecond: dropped
      {"2m", nanoseconds(120'000'000'000)},
      {"1h", nanoseconds(3'600'000'000'000)},
      {"8784h", nanoseconds(8784LL * 3'600'000'000'000)},  // a leap year
      {"8785h", {}},
      {"99999999999999999999", {}},
      {"", {}},
      {"ms", {}},
      {"1.", {}},
      {"-1", {}},
      {"1e3", {}},
      {"10 ms", {}},
      {"5min", {}},
      {"1.2.3", {}},
      {"0x10", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseDuration(c.text), c.expected);
  }
}

TEST(OrmctlCommandLine, ReadsRecordAndWatch) {
  const auto full =
      parse({"record", "3", "--counter", "1:2", "--lines", "--counter", "0:0:2:1000", "--duration",
             "1.5s", "--interval", "10ms", "--quiet", "--output", "run.VCD"});
  ASSERT_TRUE(full.command) << full.error;
  const auto& r = std::get<RecordCommand>(*full.command);
  EXPECT_EQ(r.board, 3u);
  EXPECT_TRUE(r.lines);
  // Counters keep the order of the arguments, here with another option between them. {1, 2} is
  // block and counter; a missing mode stays empty with load 0, while 0:0:2:1000 carries both.
  EXPECT_EQ(r.counters,
            (std::vector<CountedCounter>{{{1, 2}, std::nullopt, 0}, {{0, 0}, 2, 1000}}));
  EXPECT_EQ(r.duration, std::chrono::milliseconds(1500));
  // A recording ends by time or by number of samples, and the one not given stays empty.
  EXPECT_FALSE(r.samples);
  EXPECT_EQ(r.interval, std::chrono::milliseconds(10));
  EXPECT_TRUE(r.quiet);
  // Taken from the ending of the file name, whatever its case: run.VCD.
  EXPECT_EQ(r.format, recording::Format::vcd);

  // Counters named: lines only with --lines. '-' is CSV unless told.
  const auto counters =
      parse({"record", "0", "--counter", "0:1", "--samples", "10", "--output", "-"});
  ASSERT_TRUE(counters.command) << counters.error;
  const auto& c = std::get<RecordCommand>(*counters.command);
  EXPECT_FALSE(c.lines);
  EXPECT_EQ(c.samples, 10u);
  // Without --interval a recording gets 0, where watch gets 10 ms.
  EXPECT_EQ(c.interval.count(), 0);
  EXPECT_EQ(c.format, recording::Format::csv);
  const auto linesOnly =
      parse({"record", "0", "--samples", "1", "--format", "vcd", "--output", "-"});
  ASSERT_TRUE(linesOnly.command) << linesOnly.error;
  // With no counters named, the lines are recorded without being asked for.
  EXPECT_TRUE(std::get<RecordCommand>(*linesOnly.command).lines);
  EXPECT_EQ(std::get<RecordCommand>(*linesOnly.command).format, recording::Format::vcd);
  const auto session =
      parse({"record", "0", "--samples", "1", "--interval", "1ms", "--output", "run.sr"});
  ASSERT_TRUE(session.command) << session.error;
  // This format needs an interval above 0, hence the 1ms in the arguments.
  EXPECT_EQ(std::get<RecordCommand>(*session.command).format, recording::Format::sr);

  const auto watch = parse({"watch", "1", "--interval", "2ms", "--lines", "0x103", "--counter",
                            "0:1", "--counter", "2:0", "--json"});
  ASSERT_TRUE(watch.command) << watch.error;
  const auto& w = std::get<WatchCommand>(*watch.command);
  EXPECT_EQ(w.interval, std::chrono::milliseconds(2));
  EXPECT_EQ(w.lines, 0x103u);
  EXPECT_EQ(w.counters,
            (std::vector<CountedCounter>{{{0, 1}, std::nullopt, 0}, {{2, 0}, std::nullopt, 0}}));
  EXPECT_TRUE(w.json);
  const auto plainResult = parse({"watch", "1"});
  ASSERT_TRUE(plainResult.command) << plainResult.error;
  const auto& plain = std::get<WatchCommand>(*plainResult.command);
  EXPECT_EQ(plain.interval, std::chrono::milliseconds(10));
  EXPECT_FALSE(plain.lines);  // every line of the board
  EXPECT_FALSE(plain.json);

  const auto frequency = parse({"frequency", "0", "1:2", "--gate", "250ms"});
  ASSERT_TRUE(frequency.command) << frequency.error;
  // frequency takes its counter by position, not through --counter, but in the same spelling.
  EXPECT_EQ(std::get<FrequencyCommand>(*frequency.command).counter,
            (CountedCounter{{1, 2}, std::nullopt, 0}));
  EXPECT_EQ(std::get<FrequencyCommand>(*frequency.command).gate, std::chrono::milliseconds(250));
  const auto period = parse({"period", "0", "3", "--edges", "5"});
  ASSERT_TRUE(period.command) << period.error;
  EXPECT_EQ(std::get<PeriodCommand>(*period.command).line, 3u);
  EXPECT_EQ(std::get<PeriodCommand>(*period.command).edges, 5u);
}

// How record, watch and frequency take a counter: its mode and load, without
// which its counts wrap as in mode 0. Each spelling goes through the three
// commands' options too: one reading, the same refusals.
TEST(OrmctlCommandLine, ReadsACountersModeAndLoad) {
  struct Case {
    std::string_view text;
    std::optional<CountedCounter> expected;
    std::string_view why;  // in the error, when refused
  };
  // The text is split at the colons, and a part that is empty, holds a space or is one too many
  // gets the general form as its reason. Modes 1 and 5 exist but cannot be counted; 6 is no mode
  // and gets the general form. Mode 2 needs a load of 2 or more, mode 3 an even one from 4, so 2
  // and 1001 fail there. Loads are stored as written: 0 stays 0 and 65536 stays 65536, though both
  // mean the same count.
  const Case cases[] = {
      {"0:1", CountedCounter{{0, 1}, std::nullopt, 0}, ""},
      {"0x1:0b10", CountedCounter{{1, 2}, std::nullopt, 0}, ""},
      {"0:1:0", CountedCounter{{0, 1}, 0, 0}, ""},
      {"0:1:4:100", CountedCounter{{0, 1}, 4, 100}, ""},
      {"0:1:2:1000", CountedCounter{{0, 1}, 2, 1000}, ""},
      {"2:0:2:2", CountedCounter{{2, 0}, 2, 2}, ""},
      {"0:1:2:0", CountedCounter{{0, 1}, 2, 0}, ""},  // 0 stands for 65536
      {"0:1:2:65536", CountedCounter{{0, 1}, 2, 65536}, ""},
      {"0:2:3:4", CountedCounter{{0, 2}, 3, 4}, ""},
      {"0:2:3:0x10000", CountedCounter{{0, 2}, 3, 65536}, ""},
      {"0:1:2", std::nullopt, "mode 2 counts from its load: BLOCK:COUNTER:2:LOAD"},
      {"0:1:3", std::nullopt, "mode 3 counts from its load: BLOCK:COUNTER:3:LOAD"},
      {"0:1:1:100", std::nullopt, "modes 0, 2, 3 and 4 can be counted"},
      {"0:1:5:100", std::nullopt, "modes 0, 2, 3 and 4 can be counted"},
      {"0:1:6:100", std::nullopt, "BLOCK:COUNTER[:MODE[:LOAD]], counter 0 to 2"},
      {"0:1:2:1", std::nullopt, "mode 2 needs a load of 2 or more"},
      {"0:1:3:2", std::nullopt, "mode 3 needs an even load of 4 or more"},
      {"0:1:3:1001", std::nullopt, "mode 3 needs an even load of 4 or more"},
      {"0:1:2:65537", std::nullopt, "a load of 1 to 65536, 0: 65536"},
      {"0:1:2:-5", std::nullopt, "a load of 1 to 65536, 0: 65536"},
      {"0:3", std::nullopt, "BLOCK:COUNTER[:MODE[:LOAD]], counter 0 to 2"},
      {"1", std::nullopt, "BLOCK:COUNTER[:MODE[:LOAD]], counter 0 to 2"},
      {"0:1:", std::nullopt, "BLOCK:COUNTER[:MODE[:LOAD]], counter 0 to 2"},
      {"0:1:2:1000:", std::nullopt, "BLOCK:COUNTER[:MODE[:LOAD]], counter 0 to 2"},
      {"0:1:2:1000:7", std::nullopt, "BLOCK:COUNTER[:MODE[:LOAD]], counter 0 to 2"},
      {"0:1::1000", std::nullopt, "BLOCK:COUNTER[:MODE[:LOAD]], counter 0 to 2"},
      {"0:1: 2:1000", std::nullopt, "BLOCK:COUNTER[:MODE[:LOAD]], counter 0 to 2"},
      {"::::::::", std::nullopt, "BLOCK:COUNTER[:MODE[:LOAD]], counter 0 to 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parseCountedCounter(c.text);
    EXPECT_EQ(parsed.counter, c.expected);
    // The error quotes the argument as typed. An accepted counter expects an empty error, so the
    // comparisons below serve both kinds of case.
    const std::string error =
        c.expected
            ? ""
            : "'" + std::string(c.text) + "' is not a valid counter (" + std::string(c.why) + ")";
    EXPECT_EQ(parsed.error, error);
    // The other arguments are complete and valid, with the interval that the .sr ending calls for,
    // so the counter is the one thing that can be refused.
    const auto record = parse({"record", "0", "--counter", c.text, "--samples", "1", "--output",
                               "r.sr", "--interval", "1ms"});
    const auto watch = parse({"watch", "0", "--counter", c.text});
    const auto frequency = parse({"frequency", "0", c.text});
    EXPECT_EQ(record.error, error);
    EXPECT_EQ(watch.error, error);
    EXPECT_EQ(frequency.error, error);
    // The check keeps the lines below from reading an empty optional when a command was refused
    // against expectation; the comparisons above report that refusal.
    if (c.expected && record.command && watch.command && frequency.command) {
      EXPECT_EQ(std::get<RecordCommand>(*record.command).counters,
                std::vector<CountedCounter>{*c.expected});
      EXPECT_EQ(std::get<WatchCommand>(*watch.command).counters,
                std::vector<CountedCounter>{*c.expected});
      EXPECT_EQ(std::get<FrequencyCommand>(*frequency.command).counter, *c.expected);
    }
  }
  // The same counter twice is refused whatever its modes.
  EXPECT_EQ(parse({"watch", "0", "--counter", "0:1", "--counter", "0:1:2:10"}).error,
            "counter 0:1:2:10 is named twice");
  // Counters are compared by value and quoted as typed: 0b1 is 1, so 0:0b1 is the same counter as
  // 0:1:2:10.
  EXPECT_EQ(parse({"record", "0", "--counter", "0:1:2:10", "--counter", "0:0b1", "--samples", "1",
                   "--output", "-"})
                .error,
            "counter 0:0b1 is named twice");
  // A watch takes at most 32 counters, and so does a recording (through one).
  std::vector<std::string> names;
  // 33 different names, 0:0 to 10:2: three counters to a block keeps them in range, and without a
  // repeat the refusal for naming one twice cannot come first.
  for (int n = 0; n < 33; ++n) names.push_back(std::to_string(n / 3) + ":" + std::to_string(n % 3));
  for (const std::string_view command : {"watch", "record"}) {
    SCOPED_TRACE(command);
    std::vector<std::string_view> args = {command, "0", "--samples", "1", "--output", "-"};
    // watch refuses --samples, so just the command and the board are kept for it.
    if (command == "watch") args.resize(2);
    // The arguments are views into names, which is filled before this loop and must not grow while
    // they are in use.
    for (const std::string& name : names) args.insert(args.end(), {"--counter", name});
    const std::string refused = std::string(command) + " takes at most 32 counters";
    EXPECT_EQ(parse(args).error, refused);
    // Takes off the last --counter and its name, which leaves 32, the highest number allowed.
    args.resize(args.size() - 2);
    EXPECT_TRUE(parse(args).command) << parse(args).error;
  }
}

TEST(OrmctlCommandLine, NamesWhatIsWrongWithARecording) {
  struct Case {
    std::vector<std::string_view> args;
    const char* error;
  };
  // A recording needs one of --samples and --duration, an output, and a format that is given or
  // read from the name. The ending .SR is recognized, so r.SR fails on its missing interval and
  // not on its format. An interval may be 1h at most, which 61m exceeds; 0 is refused for watch,
  // and for record when the format is sr. Options must be spelled out: --sample is not taken for
  // --samples. Edges run from 2 to 100000, tested with 1 and 100001.
  const Case cases[] = {
      {{"record", "0", "--output", "r.csv"}, "record needs --samples N or --duration T"},
      {{"record", "0", "--samples", "5", "--duration", "1", "--output", "r.csv"},
       "give --samples or --duration, not both"},
      {{"record", "0", "--samples", "5"}, "record needs --output FILE ('-': standard output)"},
      {{"record", "0", "--samples", "5", "--output"}, "--output needs a value"},
      {{"record", "0", "--samples", "0", "--output", "r.csv"},
       "'0' is not a valid number of samples (1 or more)"},
      {{"record", "0", "--duration", "0", "--output", "r.csv"}, "--duration must be longer than 0"},
      {{"record", "0", "--samples", "5", "--interval", "fast", "--output", "r.csv"},
       "'fast' is not a valid time for --interval (seconds, or a number with us, ms, s, m or h: "
       "250ms, 1.5s)"},
      {{"record", "0", "--samples", "5", "--interval", "61m", "--output", "r.csv"},
       "--interval must be at most 1h"},
      {{"record", "0", "--counter", "0:3", "--samples", "5", "--output", "r.csv"},
       "'0:3' is not a valid counter (BLOCK:COUNTER[:MODE[:LOAD]], counter 0 to 2)"},
      {{"record", "0", "--counter"}, "--counter needs a value"},
      {{"record", "0", "--counter", "0:1", "--counter", "0x0:0b1", "--samples", "5", "--output",
        "r.csv"},
       "counter 0x0:0b1 is named twice"},
      {{"record", "0", "--samples", "5", "--output", "r.txt"},
       "cannot tell the format of 'r.txt' from its name: give --format csv, vcd or sr"},
      {{"record", "0", "--samples", "5", "--format", "json", "--output", "r.txt"},
       "unknown format 'json' (csv, vcd or sr)"},
      {{"record", "0", "--samples", "5", "--output", "r.SR"},
       "a sigrok session file (sr) needs an --interval above 0: its sample rate"},
      {{"record", "0", "--samples", "5", "--interval", "0", "--format", "sr", "--output", "-"},
       "a sigrok session file (sr) needs an --interval above 0: its sample rate"},
      {{"record", "0", "--sample", "5"}, "unknown record option '--sample'"},
      {{"watch", "0", "--samples", "5"}, "unknown watch option '--samples'"},
      {{"watch", "0", "--interval", "0"}, "--interval must be above 0 and at most 1h"},
      {{"watch", "0", "--interval", "61m"}, "--interval must be above 0 and at most 1h"},
      {{"watch", "0", "--lines", "-1"}, "'-1' is not a valid line mask (bit n: line n)"},
      {{"watch", "0", "--lines", "0x1ffffffffffffffff"},
       "'0x1ffffffffffffffff' is not a valid line mask (bit n: line n)"},
      {{"watch", "0", "--lines"}, "--lines needs a value"},
      {{"watch", "0", "--counter", "0:1", "--counter", "0:01"}, "counter 0:01 is named twice"},
      {{"watch", "0", "--counter", "0:3"},
       "'0:3' is not a valid counter (BLOCK:COUNTER[:MODE[:LOAD]], counter 0 to 2)"},
      {{"frequency", "0"}, "the counter (BLOCK:COUNTER[:MODE[:LOAD]]) needs a value"},
      {{"frequency", "0", "1"},
       "'1' is not a valid counter (BLOCK:COUNTER[:MODE[:LOAD]], counter 0 to 2)"},
      {{"frequency", "0", "0:1", "--gate", "0"}, "--gate must be above 0 and at most 1h"},
      {{"frequency", "0", "0:1", "--edges", "3"}, "unknown frequency option '--edges'"},
      {{"period", "0"}, "line number is missing"},
      {{"period", "0", "x"},
       "'x' is not a valid line number (a number: decimal, 0x hexadecimal or 0b binary)"},
      {{"period", "0", "3", "--edges", "1"}, "'1' is not a valid number of edges (2 to 100000)"},
      {{"period", "0", "3", "--edges", "100001"},
       "'100001' is not a valid number of edges (2 to 100000)"},
      {{"period", "0", "3", "--timeout", "0"}, "--timeout must be above 0 and at most 1h"},
      {{"watch", "31"}, "'31' is not a valid board index (0 to 30)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const ParseResult result = parse(c.args);
    EXPECT_FALSE(result.command);
    EXPECT_EQ(result.error, c.error);
  }
}

// A range the board allows goes into the library's sentence, before its
// full stop.
TEST(OrmctlMessages, StatusSentenceTakesTheBoardsRange) {
  EXPECT_EQ(statusMessage(ORM_BAD_BIT_INDEX, "lines 0 to 15"),
            "The line number is beyond the board's digital lines (lines 0 to 15).");
  // Without a range the library's sentence must come back unchanged.
  EXPECT_EQ(statusMessage(ORM_NOT_CONNECTED), std::string(ormStatusText(ORM_NOT_CONNECTED)));
}

}  // namespace
