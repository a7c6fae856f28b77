// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormsim/session.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <sstream>
#include <stdexcept>

#include "common/board_models.h"
#include "host/boards/fx2_raw_board.h"
#include "host/boards/programmed_board.h"
#include "tools/common/line_image.h"
#include "tools/common/numbers.h"

namespace ormsim {

namespace {

// Runs session commands against boards on an emulated USB bus. execute splits a line into words,
// finds the table row that fits, calls its handler and then has reportChanges tell what happened
// to the boards. Handlers reach a board's model inside a withModel callback, and those that can
// refuse a request carry the message out in a string and report it afterwards. boards_ holds what
// was last told of each board, which is what reportChanges compares with the emulator. Programs
// run in the foreground or waited for are followed by settle, so the next command finds the boards
// back.
std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

// The words are views into the text, which must outlive them. Trimming before each word makes a
// run of spaces one gap: "tick  5 " gives "tick" and "5".
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  while (!(text = trim(text)).empty()) {
    std::size_t end = 0;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    out.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return out;
}

// The bus number and device address as lsusb writes them ("001/004"): never
// to be taken for a place on the bus ("1-2.3"), which ormctl takes.
std::string busAddress(const emu::UsbEmulator& emulator, emu::BoardId id) {
  char text[24];
  std::snprintf(text, sizeof text, "%03u/%03u", static_cast<unsigned>(emulator.busNumber(id)),
                static_cast<unsigned>(emulator.address(id)));
  return text;
}

// Where a board is, both ways: "Bus 001 Device 004, place 1-2".
std::string whereIs(const emu::UsbEmulator& emulator, emu::BoardId id) {
  char text[48];
  std::snprintf(text, sizeof text, "Bus %03u Device %03u",
                static_cast<unsigned>(emulator.busNumber(id)),
                static_cast<unsigned>(emulator.address(id)));
  return std::string(text) + ", place " + emulator.location(id);
}

std::string describe(std::uint16_t productID) {
  return describeIdentity(productID) + " (product " + tools::hex(productID, 4) + ")";
}

// As a row's maxWords this switches off the upper limit in execute, since no line has more words.
constexpr std::size_t kAnyWords = SIZE_MAX;

bool isProgrammed(std::uint16_t productID) {
  return models::findProgrammed(productID) != nullptr;
}

// One shell word: the text in single quotes.
std::string shellQuoted(std::string_view text) {
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote in the text closes them, adds an
  // escaped quote and opens them again: it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

// A row of the command table. The texts feed helpText; the name, the alias and the word limits
// decide in execute whether a line belongs to the row.
struct Session::Command {
  std::string_view name;
  std::string_view alias;
  std::string_view arguments;
  std::string_view does;
  // Both limits count the command's own name, so a command with one argument has 2.
  std::size_t minWords;
  std::size_t maxWords;
  bool (Session::*handler)(const Words& args, std::string_view rest);
};

// The first row that fits wins. A command may have several rows with one handler, as "input" has:
// lines of 3 and of 5 words are accepted, one of 4 is not.
const std::vector<Session::Command>& Session::commands() {
  static const std::vector<Command> table{
      {"plug", "", "BOARDS...", "plug boards: MODEL[:raw|:programmed][:COUNT][@1-2.3][#SN]", 1,
       kAnyWords, &Session::plugCommand},
      {"unplug", "", "N|PLACE", "unplug board N, or the board at PLACE (1-2.3)", 2, 2,
       &Session::unplug},
      {"boards", "", "", "the boards: number, model, state, address, place", 1, 1,
       &Session::listBoards},
      {"show", "", "N", "board N in detail: lines, outputs, counters", 2, 2, &Session::show},
      {"input", "", "N VALUE", "drive board N's input lines (line n = bit n)", 3, 3,
       &Session::input},
      {"input", "", "N line L 0|1", "drive one input line", 5, 5, &Session::input},
      {"wave", "", "N line L US", "a square wave of period US on an input line (0: stop)", 5, 5,
       &Session::wave},
      {"clock", "", "N HZ", "board N's counters count at HZ (default 1000000)", 3, 3,
       &Session::clock},
      {"tick", "", "MICROSECONDS", "let board time pass (the counters count)", 2, 2,
       &Session::tick},
      {"run", "", "COMMAND",
       "run a program against the boards; the session\nstops if it fails (OrmelLoader and ormctl "
       "are on PATH)",
       2, kAnyWords, &Session::run},
      {"try", "", "COMMAND", "the same, but a failure does not stop the session", 2, kAnyWords,
       &Session::tryProgram},
      {"start", "", "COMMAND", "run a program in the background", 2, kAnyWords, &Session::start},
      {"wait", "", "", "wait for the background programs to end", 1, 1, &Session::waitPrograms},
      {"echo", "", "TEXT", "print TEXT", 1, kAnyWords, &Session::echo},
      {"help", "", "", "this text", 1, 1, &Session::help},
      {"quit", "exit", "", "end the session", 1, 1, &Session::quit},
  };
  return table;
}

std::string Session::helpText() {
  const auto usage = [](const Command& command) {
    std::string text(command.name);
    if (!command.alias.empty()) text += ", " + std::string(command.alias);
    if (!command.arguments.empty()) text += " " + std::string(command.arguments);
    return text;
  };
  // The widest usage sets the column for the descriptions, so a first pass measures the rows
  // before a second one writes them.
  std::size_t width = 0;
  for (const Command& command : commands()) width = std::max(width, usage(command).size());
  std::string text = "Session commands (one a line; '#' starts a comment):\n";
  for (const Command& command : commands()) {
    std::string line = "  " + usage(command);
    line.resize(2 + width + 2, ' ');
    std::string_view does = command.does;
    // A line break in a description ends the output line, and the next one starts with blanks up
    // to the description column.
    for (std::size_t end; (end = does.find('\n')) != std::string_view::npos;) {
      text += line + std::string(does.substr(0, end)) + "\n";
      line.assign(2 + width + 2, ' ');
      does.remove_prefix(end + 1);
    }
    text += line + std::string(does) + "\n";
  }
  return text;
}

Session::Session(SessionOptions options, std::ostream& out, std::ostream& err)
    : options_(options),
      out_(out),
      err_(err),
      // No request log: a session may run for as long as its user wants.
      emulator_(emu::EmulatorOptions{.departureDelay = options.departureDelay,
                                     .boardTimeFollowsWallClock = options.wallClock,
                                     .keepRequestLog = false}) {}

Session::~Session() {
  for (const auto& program : background_) {
    // A wait of zero only asks whether the program has ended. Those still running are stopped
    // here, in the destructor's body, while the emulator still exists.
    if (!program->wait(std::chrono::milliseconds(0))) {
      say("ormsim: stopping '" + program->commandLine() + "'\n");
      program->stop();
    }
  }
}

void Session::say(const std::string& message) {
  // One insertion and a flush: the message reaches the output in one write.
  out_ << message;
  out_.flush();
}

// Flushes the normal output first, so that the message follows the text it belongs to when both
// streams go to one place. The result is false so that a handler can return the call itself.
bool Session::fail(const std::string& message) {
  out_.flush();
  err_ << "ormsim: " + message + "\n";
  err_.flush();
  return false;
}

bool Session::execute(std::string_view line) {
  line = trim(line);
  // Blank lines and comments succeed, so they never stop a script.
  if (line.empty() || line.front() == '#') return true;
  const Words args = words(line);
  const std::string_view name = args.front();
  // The rest keeps its inner spaces and quotes, which the split into words loses; echo and the
  // shell commands need them as typed.
  const std::string_view rest = trim(line.substr(name.size()));
  // The word count is part of the match, so a known command with too few or too many words ends in
  // the same message as an unknown one.
  const auto fits = [&](const Command& command) {
    return (command.name == name || command.alias == name) && args.size() >= command.minWords &&
           args.size() <= command.maxWords;
  };
  const auto& table = commands();
  const auto command = std::ranges::find_if(table, fits);
  if (command == table.end())
    return fail("cannot read '" + std::string(line) + "' ('help' lists the commands)");
  bool ok = false;
  try {
    ok = (this->*command->handler)(args, rest);
  } catch (const std::exception& e) {
    // An exception from a handler fails this command only; the session can go on with the next
    // line.
    ok = fail(std::string(name) + ": " + e.what());
  }
  // Runs after a failed command too, since that may have moved boards before it failed.
  reportChanges();
  out_.flush();
  return ok;
}

bool Session::plugCommand(const Words& args, std::string_view) {
  // The table accepts "plug" alone so that this message, with the model names, appears instead of
  // the general one.
  if (args.size() < 2) return fail("plug: which boards? (" + modelNames() + ")");
  // Stops at the first choice that fails; boards plugged by the earlier ones stay.
  for (std::size_t i = 1; i < args.size(); ++i)
    if (!plug(args[i])) return false;
  return true;
}

bool Session::run(const Words&, std::string_view rest) {
  return runProgram(rest, true);
}

bool Session::tryProgram(const Words&, std::string_view rest) {
  // Forgives only a nonzero exit status: a program that has to be stopped for running too long
  // still fails the command.
  return runProgram(rest, false);
}

bool Session::echo(const Words&, std::string_view rest) {
  say(std::string(rest) + "\n");
  return true;
}

bool Session::help(const Words&, std::string_view) {
  say(helpText());
  return true;
}

bool Session::quit(const Words&, std::string_view) {
  // Only sets the flag; the loop that feeds the commands has to look at it before the next line.
  quit_ = true;
  return true;
}

// Plugs the boards of one choice one by one. If the bus is full at the third of "tavro:3", the
// first two stay plugged and the call fails. It is also called directly for boards given at the
// start, outside execute, so it reports its own errors.
bool Session::plug(std::string_view text) {
  const BoardChoiceResult parsed = parseBoardChoice(text);
  if (!parsed.choice) return fail("plug: " + parsed.error);
  const BoardChoice& choice = *parsed.choice;
  for (unsigned i = 0; i < choice.count; ++i) {
    std::unique_ptr<boards::BoardModel> model;
    // The raw ID is dereferenced without a test because parseModelStateCount refuses raw for a
    // model that has none.
    if (choice.raw)
      model = std::make_unique<boards::Fx2RawBoard>(
          options_.vendorID, *rawProductID(choice.product.programmedProductID));
    else
      model = std::make_unique<boards::ProgrammedBoard>(options_.vendorID,
                                                        choice.product.programmedProductID);
    emu::BoardId id = 0;
    // With no place chosen, the port path is left empty and the board goes on bus 1.
    emu::Placement placement{1, {}, choice.serial};
    if (choice.place) placement = {choice.place->bus, choice.place->ports, choice.serial};
    try {
      id = emulator_.plug(std::move(model), std::move(placement));
    } catch (const emu::BusFull& full) {
      return fail(std::string("plug: ") + full.what() + "; unplug one first");
    } catch (const std::invalid_argument& taken) {
      return fail(std::string("plug: ") + taken.what());
    }
    // Notes the identity and address that the message below tells, so that reportChanges can
    // recognise a later change.
    BoardRecord& record = boards_[id];
    record.productID = emulator_.identity(id).productID;
    record.address = emulator_.address(id);
    say("ormsim: board " + std::to_string(id) + " plugged: " + describe(record.productID) + ", " +
        whereIs(emulator_, id) + "\n");
    // A raw board gets its preset later, from reportChanges, when it comes back programmed.
    if (isProgrammed(record.productID)) applyPreset(id);
  }
  return true;
}

void Session::applyPreset(emu::BoardId id) {
  if (!options_.presets) return;
  const std::string location = emulator_.location(id);
  say("ormsim: board " + std::to_string(id) + " arrived programmed at " + location +
      ": its preset\n");
  // The file name passes through a shell, hence the quotes. The result is dropped, so a preset
  // that cannot be applied does not fail the command that brought the board.
  runProgram("ormctl apply --config " + shellQuoted(*options_.presets) + " " + location, false);
}

// Finds a board by number or by place and reports a failure itself, so callers just return false.
// A number also finds an unplugged board, whose record is kept; a place finds only a plugged one.
std::optional<emu::BoardId> Session::boardNamed(std::string_view argument) {
  // A place on the bus ("1-2.3": it holds a '-') names the board plugged there.
  if (argument.find('-') != std::string_view::npos) {
    for (const auto& [id, record] : boards_)
      if (!record.unplugged && emulator_.location(id) == argument) return id;
    fail("no board is plugged at " + std::string(argument) + " ('boards' lists them)");
    return std::nullopt;
  }
  const auto number = tools::parseNumber(argument, UINT32_MAX);
  // The upper limit keeps the number within 32 bits before it is cast to a board ID.
  if (!number || !boards_.contains(static_cast<emu::BoardId>(*number))) {
    fail("there is no board " + std::string(argument) + " ('boards' lists them)");
    return std::nullopt;
  }
  return static_cast<emu::BoardId>(*number);
}

bool Session::unplug(const Words& args, std::string_view) {
  const std::optional<emu::BoardId> named = boardNamed(args[1]);
  if (!named) return false;
  const emu::BoardId id = *named;
  BoardRecord* record = &boards_.at(id);
  // Only a number can lead here, as boardNamed passes over unplugged boards when given a place.
  if (record->unplugged) return fail("board " + std::to_string(id) + " is already unplugged");
  settle();  // a renumerating board would come back after the unplug
  emulator_.unplug(id);
  // The record stays in the map, so the number remains known to "boards" and "show". Marking it
  // unplugged makes reportChanges skip it, and the board is not announced a second time as having
  // left.
  record->unplugged = true;
  record->attached = false;
  say("ormsim: board " + std::to_string(id) + " unplugged\n");
  return true;
}

bool Session::listBoards(const Words&, std::string_view) {
  if (boards_.empty()) {
    say("No boards plugged.\n");
    return true;
  }
  std::string table = "board  model    state       product  bus/dev  place\n";
  for (const auto& [id, record] : boards_) {
    const std::uint16_t product = emulator_.identity(id).productID;
    std::string model = describeIdentity(product);
    std::string state = "unplugged";
    // Splits a description at its comma: "Tavro, raw" gives the model "Tavro" and the state "raw".
    // For an unplugged board only the model is taken and the state stays "unplugged".
    if (const std::size_t comma = model.find(", "); comma != std::string::npos) {
      if (!record.unplugged) state = model.substr(comma + 2);
      model.resize(comma);
    }
    // Not unplugged by the user, yet off the bus: the board is between leaving and coming back.
    if (!record.unplugged && !emulator_.attached(id)) state = "leaving";
    char row[160];
    std::string where = "-";
    if (!record.unplugged) {
      const emu::Placement place = emulator_.placement(id);
      where = emulator_.location(id) + (place.serial.empty() ? "" : " #" + place.serial);
    }
    std::snprintf(row, sizeof row, "%5u  %-7s  %-10s  0x%04x   %-7s  %s\n", id, model.c_str(),
                  state.c_str(), product,
                  record.unplugged ? "-" : busAddress(emulator_, id).c_str(), where.c_str());
    table += row;
  }
  say(table);
  return true;
}

bool Session::show(const Words& args, std::string_view) {
  const std::optional<emu::BoardId> named = boardNamed(args[1]);
  if (!named) return false;
  const emu::BoardId id = *named;
  const BoardRecord& record = boards_.at(id);
  std::ostringstream text;  // the whole description goes out as one message
  text << "board " << id << ": " << describe(emulator_.identity(id).productID) << ", "
       << (record.unplugged ? std::string("unplugged") : whereIs(emulator_, id)) << '\n';
  // The model is asked for even if the board is unplugged, so its last state can still be shown.
  // Its dynamic type tells a board without firmware from a programmed one.
  emulator_.withModel(id, [&text](boards::BoardModel& model) {
    if (auto* raw = dynamic_cast<boards::Fx2RawBoard*>(&model)) {
      text << "  no firmware running; CPU " << (raw->heldInReset() ? "held in reset" : "not held")
           << '\n';
      return;
    }
    auto* programmed = dynamic_cast<boards::ProgrammedBoard*>(&model);
    if (programmed == nullptr) return;
    const boards::DioLines& dio = programmed->dio();
    // A board without digital lines is skipped; with no bytes, lines - 1 would wrap round to a
    // huge number.
    if (dio.bytes() != 0) {
      std::vector<std::uint8_t> levels(dio.bytes());
      dio.read(levels);
      const std::uint64_t value = tools::fromLineImage(levels);
      const unsigned lines = 8 * static_cast<unsigned>(dio.bytes());
      text << "  lines " << lines - 1 << "-0: " << tools::bitString(value, lines) << " ("
           << tools::hex(value, 2 * static_cast<int>(dio.bytes())) << "); output mask "
           << tools::hex(dio.outputMask(), 2) << ", tristate " << (dio.tristate() ? "on" : "off")
           << '\n';
    }
    for (std::size_t block = 0; block < programmed->counterBlocks(); ++block) {
      const boards::Counter8254& counters = programmed->counterBlock(block);
      text << "  block " << block << ':';
      // An 8254 has three counters. The conversion to int prints the mode as a number even if its
      // type is a character type.
      for (unsigned c = 0; c < 3; ++c)
        text << (c == 0 ? " " : "; ") << "counter " << c << " mode " << int{counters.mode(c)}
             << " count " << counters.count(c);
      text << '\n';
    }
  });
  say(text.str());
  return true;
}

bool Session::input(const Words& args, std::string_view) {
  const std::optional<emu::BoardId> named = boardNamed(args[1]);
  if (!named) return false;
  const emu::BoardId id = *named;
  std::string problem;
  const bool oneLine = args.size() == 5 && args[2] == "line";
  // Five words are accepted by the table whatever the third is, so the word "line" is checked
  // here.
  if (!oneLine && args.size() != 3) return fail("input: N VALUE or N line L 0|1");
  emulator_.withModel(id, [&](boards::BoardModel& model) {
    auto* programmed = dynamic_cast<boards::ProgrammedBoard*>(&model);
    // Refusing boards without lines here is what keeps lines - 1 below from wrapping.
    if (programmed == nullptr || programmed->dio().bytes() == 0) {
      problem = "board " + std::to_string(id) + " has no digital lines" +
                (programmed == nullptr ? " until it is programmed" : "");
      return;
    }
    boards::DioLines& dio = programmed->dio();
    const unsigned lines = 8 * static_cast<unsigned>(dio.bytes());
    if (oneLine) {
      const auto line = tools::parseNumber(args[3], lines - 1);
      const auto level = tools::parseNumber(args[4], 1);
      if (!line || !level) {
        problem = "input: line 0 to " + std::to_string(lines - 1) + ", level 0 or 1";
        return;
      }
      dio.setInputLine(static_cast<unsigned>(*line), *level != 0);
      return;
    }
    // The largest value has one bit set per line: 24 lines allow up to 0xFFFFFF. At 64 lines the
    // shift would be undefined, so the limit is given directly.
    const auto value =
        tools::parseNumber(args[2], lines >= 64 ? UINT64_MAX : (std::uint64_t{1} << lines) - 1);
    if (!value) {
      problem = "input: '" + std::string(args[2]) + "' does not fit the board's " +
                std::to_string(lines) + " lines";
      return;
    }
    // This form sets the input levels of the whole board at once, unlike the one for a single
    // line.
    std::vector<std::uint8_t> levels(dio.bytes());
    tools::toLineImage(*value, levels);
    dio.setInputLevels(levels);
  });
  if (!problem.empty()) return fail(problem);
  return true;
}

// Runs edit on board N's programmed model; false (with the message) when
// the board has none yet.
bool Session::editProgrammed(std::string_view name, std::string_view command,
                             const std::function<std::string(boards::ProgrammedBoard&)>& edit) {
  const std::optional<emu::BoardId> named = boardNamed(name);
  if (!named) return false;
  std::string problem;
  emulator_.withModel(*named, [&](boards::BoardModel& model) {
    auto* programmed = dynamic_cast<boards::ProgrammedBoard*>(&model);
    // The edit returns its own message, or an empty string for success, so one string carries both
    // kinds of failure out of the callback.
    problem = programmed == nullptr
                  ? std::string(command) + ": board " + std::string(name) + " is not programmed yet"
                  : edit(*programmed);
  });
  if (!problem.empty()) return fail(problem);
  return true;
}

bool Session::wave(const Words& args, std::string_view) {
  if (args[2] != "line") return fail("wave: N line L MICROSECONDS");
  return editProgrammed(args[1], "wave", [&args](boards::ProgrammedBoard& board) -> std::string {
    const unsigned lines = 8 * static_cast<unsigned>(board.dio().bytes());
    if (lines == 0) return "wave: the board has no digital lines";
    const auto line = tools::parseNumber(args[3], lines - 1);
    // A period of 0 is accepted, as it is the way to stop the wave; the upper limit is one hour.
    const auto period = tools::parseNumber(args[4], 3'600'000'000ull);
    if (!line || !period) {
      return "wave: line 0 to " + std::to_string(lines - 1) +
             ", a period in microseconds (up to one hour)";
    }
    board.dio().setSquareWave(static_cast<unsigned>(*line), std::chrono::microseconds(*period));
    return {};
  });
}

bool Session::clock(const Words& args, std::string_view) {
  return editProgrammed(args[1], "clock", [&args](boards::ProgrammedBoard& board) -> std::string {
    const auto hz = tools::parseNumber(args[2], 100'000'000ull);
    if (!hz) return "clock: a rate in Hz, up to 100000000";
    // The limit of 100000000 fits in 32 bits, so the cast loses nothing.
    board.setCounterClockHz(static_cast<std::uint32_t>(*hz));
    return {};
  });
}

bool Session::tick(const Words& args, std::string_view) {
  const std::string_view argument = args[1];
  if (options_.wallClock) return fail("tick: board time follows the wall clock in this session");
  const auto micros = tools::parseNumber(argument, 3'600'000'000ull);
  if (!micros) return fail("tick: a number of microseconds (up to one hour)");
  // Each board on the bus moves on by the same amount. For one that is unplugged or away, no time
  // passes, and it does not catch up later.
  for (const auto& [id, record] : boards_)
    if (!record.unplugged && emulator_.attached(id))
      emulator_.withModel(id, [&](boards::BoardModel& model) {
        model.advanceTime(std::chrono::microseconds(*micros));
      });
  return true;
}

// Runs a program and waits for it, up to the session's time limit. No status means the limit
// passed: the program is stopped and the command fails whatever mustSucceed says. Otherwise the
// bus is settled before the exit status decides the result.
bool Session::runProgram(std::string_view commandLine, bool mustSucceed) {
  ShellCommand program{std::string(commandLine), ShellCommand::Start::foreground};
  const std::optional<int> status = program.wait(options_.programGuard);
  if (!status) {
    program.stop();
    return fail("'" + program.commandLine() + "' did not end; stopped it");
  }
  say("ormsim: exit status " + std::to_string(*status) + "\n");
  settle();
  return *status == 0 || !mustSucceed;
}

bool Session::start(const Words&, std::string_view commandLine) {
  // Returns without waiting or settling. The program is kept until waitPrograms collects it or the
  // destructor stops it.
  background_.push_back(std::make_unique<ShellCommand>(std::string(commandLine)));
  say("ormsim: started '" + std::string(commandLine) + "' in the background\n");
  return true;
}

bool Session::waitPrograms(const Words&, std::string_view) {
  bool ok = true;
  for (const auto& program : background_) {
    // Programs are waited for in the order they were started, and the limit starts anew for each:
    // with 30 seconds, three that hang take about 90.
    const std::optional<int> status = program->wait(options_.programGuard);
    if (!status) {
      program->stop();
      ok = fail("'" + program->commandLine() + "' did not end; stopped it");
      continue;
    }
    say("ormsim: '" + program->commandLine() + "' ended with exit status " +
        std::to_string(*status) + "\n");
    // Keeps an earlier failure while the remaining programs are still waited for.
    ok = ok && *status == 0;
  }
  // Emptied so that a second "wait" does not report the same programs again.
  background_.clear();
  settle();
  return ok;
}

void Session::settle() {
  // A program can end before the board it started leaves the bus: the
  // loader ends as its last request completes, and the board goes only
  // after that. A board whose firmware has started is not back until it has
  // come back as the programmed board.
  const auto allBack = [this] {
    for (const auto& [id, record] : boards_) {
      // Boards that are not expected back are left out, or one of them would hold up each call for
      // the full ten seconds.
      if (record.unplugged || emulator_.arrivalFailure(id)) continue;
      if (!emulator_.attached(id)) return false;
      // A board can still be attached while its new firmware is about to take it off the bus; that
      // counts as not back yet.
      bool leaving = false;
      emulator_.withModel(id, [&leaving](const boards::BoardModel& model) {
        leaving = model.renumerationPending();
      });
      if (leaving) return false;
    }
    return true;
  };
  // Running out of time only prints the message; the result of the command that called stays as it
  // was.
  if (!emulator_.waitUntil(allBack, std::chrono::seconds(10)))
    fail("a board that left the bus did not come back");
}

// Tells what changed since the last report and brings the records up to date. Presets wait until
// after the loop, so the news of the boards comes before the output of the programs that apply
// them.
void Session::reportChanges() {
  std::vector<emu::BoardId> arrivedProgrammed;
  for (auto& [id, record] : boards_) {
    if (record.unplugged) continue;
    const bool attached = emulator_.attached(id);
    const std::uint16_t product = emulator_.identity(id).productID;
    const std::uint16_t addr = emulator_.address(id);
    const std::optional<std::string> failure = emulator_.arrivalFailure(id);
    // A failed return is told once, and the flag keeps later commands from repeating it. The
    // branch after it also tests for a failure, so such a board is not reported as merely having
    // left.
    if (failure && !record.failureReported) {
      say("ormsim: board " + std::to_string(id) +
          " left the bus and could not come back: " + *failure + "\n");
      record.failureReported = true;
    } else if (!attached && record.attached && !failure) {
      say("ormsim: board " + std::to_string(id) + " left the bus\n");
    } else if (attached &&
               (!record.attached || product != record.productID || addr != record.address)) {
      say("ormsim: board " + std::to_string(id) + " is now " + describe(product) + ", " +
          whereIs(emulator_, id) + "\n");
      // A new address alone brings no preset: the board must have been seen away or have a new
      // product ID, as when a raw board returns programmed.
      if (isProgrammed(product) && (!record.attached || product != record.productID))
        arrivedProgrammed.push_back(id);
    }
    record.attached = attached;
    record.productID = product;
    record.address = addr;
  }
  for (const emu::BoardId id : arrivedProgrammed) applyPreset(id);
}

}  // namespace ormsim
