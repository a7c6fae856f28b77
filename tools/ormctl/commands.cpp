// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormctl/commands.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <string>
#include <vector>

#include "library/ormlink.h"
#include "tools/common/board_identity.h"
#include "tools/common/line_image.h"
#include "tools/common/numbers.h"
#include "tools/ormctl/apply_command.h"
#include "tools/ormctl/board_info.h"
#include "tools/ormctl/command_line.h"
#include "tools/ormctl/event_commands.h"
#include "tools/ormctl/record_command.h"
#include "tools/ormctl/status_messages.h"

namespace ormctl {
namespace {

using tools::bitString;
using tools::hex;
using tools::widest;

// describe puts a board's name in a buffer of this size, so a name of up to 31 characters fits
// with its closing zero.
constexpr std::size_t kNameSize = 32;

// Reports a failure of the library and gives the exit status for it.
class Runner {
 public:
  Runner(std::ostream& out, std::ostream& err, const RunOptions& options)
      : out_(out), err_(err), options_(options) {}

  // Help touches no board, and run skips discovery for it, so it works with nothing plugged in.
  int operator()(const HelpCommand&) {
    out_ << kHelpText;
    return kExitOk;
  }

  // A board that cannot be described keeps its row, with the status message in place of the
  // columns, and the listing goes on to the next one. The exit status is kExitOk even then.
  int operator()(const ListCommand&) {
    if (gNumDevices == 0) {
      out_ << "No boards found.\n";
      return kExitOk;
    }
    out_ << "index  product  name      DIO bytes  counter blocks  location  serial\n";
    for (SInt8 index = 0; index < static_cast<SInt8>(gNumDevices); ++index) {
      out_ << std::setw(5) << static_cast<int>(index) << "  ";
      BoardInfo board;
      if (const SInt8 status = describe(index, board); status != ORM_SUCCESS) {
        out_ << statusMessage(status) << '\n';
        continue;
      }
      std::string places = "  " + locationOf(index);
      // The location is padded to the ten characters that "  location" takes in the header: "
      // 1-2.3" has 7, so 3 spaces are added, then 2 more and the serial number. A location longer
      // than that makes std::max return its own size, so the unsigned subtraction gives 0 instead
      // of wrapping.
      if (const std::string serial = serialOf(index); !serial.empty())
        places += std::string(std::max<std::size_t>(places.size(), 10) - places.size(), ' ') +
                  "  " + serial;
      // std::left stays in force until std::right, while each setw covers only the next item, so
      // both have to be set again for every row.
      out_ << hex(board.productID, 4) << "   " << std::left << std::setw(8) << board.name
           << std::right << std::setw(11) << static_cast<int>(board.dioBytes) << std::setw(16)
           << static_cast<int>(board.counters) << places << '\n';
    }
    return kExitOk;
  }

  // A value is written to all lines of the board at once, so lines the user did not mean to change
  // must be given in it too. Without a value the lines are read.
  int operator()(const LinesCommand& command) {
    BoardInfo board;
    if (!find(command.board, board)) return kExitFailure;
    // The image has at least one byte, so the library gets a real buffer even for a board without
    // DIO bytes. Such a board also skips the width check below, and the library's status decides
    // what is reported.
    std::vector<UInt8> image(std::max<std::size_t>(board.dioBytes, 1), 0);
    const std::string range =
        "lines " + std::to_string(board.lines() == 0 ? 0 : board.lines() - 1) + "-0";
    if (command.value) {
      // Bits above the board's last line are refused, not dropped: with 16 lines, 0x10000 ends
      // here and nothing is written.
      if (board.dioBytes != 0 && *command.value > widest(board.lines())) {
        err_ << "ormctl: " << board.label() << ": " << hex(*command.value, 0)
             << " does not fit its " << board.lines() << " lines (0 to "
             << hex(widest(board.lines()), 0) << ").\n";
        return kExitFailure;
      }
      tools::toLineImage(*command.value, image);
      if (!succeeded(DIO_WriteAll(board.index, image.data()), board)) return kExitFailure;
      out_ << board.label() << ": " << range << " set to "
           << hex(*command.value, 2 * board.dioBytes) << '\n';
      return kExitOk;
    }
    if (!succeeded(DIO_ReadAll(board.index, image.data()), board)) return kExitFailure;
    // Taking only dioBytes bytes leaves out the spare byte that the image has when the board has
    // none.
    const std::uint64_t value = tools::fromLineImage(std::span(image).first(board.dioBytes));
    out_ << board.label() << ": " << range << " = " << hex(value, 2 * board.dioBytes) << " = "
         << bitString(value, board.lines()) << '\n';
    return kExitOk;
  }

  int operator()(const ByteCommand& command) {
    BoardInfo board;
    if (!find(command.board, board)) return kExitFailure;
    if (!inRange(board, command.byte, board.dioBytes, ORM_BAD_BYTE_INDEX, "bytes"))
      return kExitFailure;
    // The cast must follow the range check: a byte number of 256 would turn into 0 here and reach
    // the wrong lines.
    const auto byte = static_cast<UInt8>(command.byte);
    // One variable serves both ways: it holds the user's value for a write, and for a read the 0
    // is replaced by what the board returns.
    UInt8 value = command.value.value_or(0);
    const std::string what = "byte " + std::to_string(command.byte);
    if (command.value) {
      if (!succeeded(DIO_Write8(board.index, byte, &value), board)) return kExitFailure;
      out_ << board.label() << ": " << what << " set to " << hex(value, 2) << '\n';
      return kExitOk;
    }
    if (!succeeded(DIO_Read8(board.index, byte, &value), board)) return kExitFailure;
    out_ << board.label() << ": " << what << " (lines " << 8 * command.byte + 7 << "-"
         << 8 * command.byte << ") = " << hex(value, 2) << " = " << bitString(value, 8) << '\n';
    return kExitOk;
  }

  int operator()(const LineCommand& command) {
    BoardInfo board;
    if (!find(command.board, board)) return kExitFailure;
    if (!inRange(board, command.line, board.lines(), ORM_BAD_BIT_INDEX, "lines"))
      return kExitFailure;
    const auto line = static_cast<UInt8>(command.line);
    bool value = command.value.value_or(false);
    const std::string what = "line " + std::to_string(command.line);
    if (command.value) {
      if (!succeeded(DIO_Write1(board.index, line, &value), board)) return kExitFailure;
      out_ << board.label() << ": " << what << " set to " << (value ? 1 : 0) << '\n';
      return kExitOk;
    }
    if (!succeeded(DIO_Read1(board.index, line, &value), board)) return kExitFailure;
    out_ << board.label() << ": " << what << " = " << (value ? 1 : 0) << '\n';
    return kExitOk;
  }

  // Initial values and mask are both checked before the one call that configures the board, so a
  // refused command leaves the lines as they were.
  int operator()(const ConfigCommand& command) {
    BoardInfo board;
    if (!find(command.board, board)) return kExitFailure;
    if (board.dioBytes != 0 && command.initial > widest(board.lines())) {
      err_ << "ormctl: " << board.label() << ": initial values " << hex(command.initial, 0)
           << " do not fit its " << board.lines() << " lines (0 to "
           << hex(widest(board.lines()), 0) << ").\n";
      return kExitFailure;
    }
    // Bit n of the mask is byte n; the mask has 8 bits, so bytes 8 and up
    // cannot be made outputs.
    const unsigned maskBytes = std::min<unsigned>(board.dioBytes, 8);
    // With 2 DIO bytes the largest mask is 0x3, so 0x4 is refused for naming byte 2. With 12 bytes
    // the limit stays at 0xff, and 0x100 gets the message about the mask's width, as byte 8 does
    // exist there.
    if (board.dioBytes != 0 && command.outputMask > widest(maskBytes)) {
      err_ << "ormctl: " << board.label() << ": output mask " << hex(command.outputMask, 0);
      if (board.dioBytes > 8)
        err_ << " is wider than the mask's 8 bits (bytes 0 to 7: 0 to 0xff).\n";
      else
        err_ << " names bytes beyond its " << maskBytes << " (0 to " << hex(widest(maskBytes), 2)
             << ").\n";
      return kExitFailure;
    }
    std::vector<UInt8> initial(std::max<std::size_t>(board.dioBytes, 1), 0);
    tools::toLineImage(command.initial, initial);
    if (!succeeded(dioConfig(board.index, command.tristate, static_cast<UInt8>(command.outputMask),
                             initial.data()),
                   board))
      return kExitFailure;
    out_ << board.label() << ": lines configured: output mask " << hex(command.outputMask, 2)
         << ", initial values " << hex(command.initial, 2 * board.dioBytes) << ", tristate "
         << (command.tristate ? "on" : "off") << '\n';
    return kExitOk;
  }

  // What the command does depends on which options are present: mode and load go to the board in
  // one call, a mode alone sets just the mode, and with neither the count is read.
  int operator()(const CounterCommand& command) {
    BoardInfo board;
    if (!find(command.board, board)) return kExitFailure;
    if (!inRange(board, command.block, board.counters, ORM_BAD_BLOCK_INDEX, "blocks"))
      return kExitFailure;
    const auto block = static_cast<UInt8>(command.block);
    const std::string what =
        "block " + std::to_string(command.block) + " counter " + std::to_string(command.counter);
    if (command.mode && command.load) {
      if (!succeeded(
              CTR_8254ModeLoad(board.index, block, command.counter, *command.mode, *command.load),
              board))
        return kExitFailure;
      // int{} makes the stream print the mode as a number; an 8-bit value would come out as a
      // character.
      out_ << board.label() << ": " << what << " set to mode " << int{*command.mode}
           << ", loaded with " << *command.load << " (" << hex(*command.load, 4) << ")\n";
      return kExitOk;
    }
    if (command.mode) {
      if (!succeeded(CTR_8254Mode(board.index, block, command.counter, *command.mode), board))
        return kExitFailure;
      out_ << board.label() << ": " << what << " set to mode " << int{*command.mode} << '\n';
      return kExitOk;
    }
    UInt16 count = 0;
    if (!succeeded(CTR_8254Read(board.index, block, command.counter, &count), board))
      return kExitFailure;
    out_ << board.label() << ": " << what << " = " << count << " (" << hex(count, 4) << ")\n";
    return kExitOk;
  }

  // The recorder is given no out_, since its samples go to the output named in the command; err_
  // is there for messages.
  int operator()(const RecordCommand& command) {
    BoardInfo board;
    if (!find(command.board, board)) return kExitFailure;
    return recordBoard(command, board, err_, options_);
  }

  int operator()(const WatchCommand& command) {
    BoardInfo board;
    if (!find(command.board, board)) return kExitFailure;
    return watchBoard(command, board, out_, err_);
  }

  int operator()(const FrequencyCommand& command) {
    BoardInfo board;
    if (!find(command.board, board)) return kExitFailure;
    return measureFrequency(command, board, out_, err_);
  }

  // The line number is passed on as the user gave it; the inRange check made for LineCommand is
  // not made here.
  int operator()(const PeriodCommand& command) {
    BoardInfo board;
    if (!find(command.board, board)) return kExitFailure;
    return measurePeriod(command, board, out_, err_);
  }

  int operator()(const ApplyCommand& command) {
    std::vector<BoardInfo> boards;
    // Every name is resolved before applyPresets is called, so one unknown board ends the command
    // before any board is given its preset.
    for (const BoardName& name : command.boards) {
      BoardInfo board;
      if (!find(name, board)) return kExitFailure;
      // A board named twice (by index and by location) is given its preset once.
      if (std::ranges::none_of(boards, [&](const BoardInfo& b) { return b.index == board.index; }))
        boards.push_back(board);
    }
    // With no names given, the boards are all those attached that can be described; the others are
    // left out.
    if (command.boards.empty()) {
      for (SInt8 index = 0; index < static_cast<SInt8>(gNumDevices); ++index) {
        BoardInfo board;
        if (describeFully(index, board) == ORM_SUCCESS) boards.push_back(board);
      }
    }
    // The third argument tells applyPresets whether the user named the boards or they were
    // gathered here.
    return applyPresets(command, boards, !command.boards.empty(), out_, err_);
  }

 private:
  // A board-dependent number (a byte, line or block) against the board's
  // count of them; a board with none gets the library's "not supported".
  bool inRange(const BoardInfo& board, std::uint64_t item, unsigned count, SInt8 rangeStatus,
               const char* what) {
    // This test comes first because count - 1 in the message below would wrap for a count of 0.
    // succeeded prints the message and returns false, so the caller stops as for a number out of
    // range.
    if (count == 0) return succeeded(ORM_NOT_SUPPORTED, board);
    if (item < count) return true;
    // For a board with 4 bytes the message names "bytes 0 to 3".
    err_ << "ormctl: " << board.label() << ": "
         << statusMessage(rangeStatus, std::string(what) + " 0 to " + std::to_string(count - 1))
         << '\n';
    return false;
  }

  static SInt8 describe(SInt8 index, BoardInfo& board) {
    std::array<char, kNameSize> name{};
    board.index = index;
    // The library is told of one character less than the buffer has, and the buffer starts zeroed,
    // so the name ends in a zero even when all 31 are filled.
    const SInt8 status = queryDeviceInfo(index, &board.productID, name.size() - 1, name.data(),
                                         &board.dioBytes, &board.counters);
    board.name = name.data();
    return status;
  }

  // describe, with where the board is plugged and its serial number: for
  // the commands that act on one board.
  static SInt8 describeFully(SInt8 index, BoardInfo& board) {
    // Location and serial number are looked up only once the board has answered, so on failure
    // both keep the values they had.
    const SInt8 status = describe(index, board);
    if (status != ORM_SUCCESS) return status;
    board.location = locationOf(index);
    board.serial = serialOf(index);
    return ORM_SUCCESS;
  }

  // Where the board is plugged and its serial number ("" when unknown).
  static std::string locationOf(SInt8 index) { return tools::boardLocation(index); }
  static std::string serialOf(SInt8 index) { return tools::boardSerial(index); }

  // The board a user names, or a message why there is none.
  bool find(const BoardName& name, BoardInfo& board) {
    // Only an index goes on from here. It is compared with ORM_MAX_DEVICES before the cast to
    // SInt8, as 256 would otherwise become 0 and select the first board.
    if (name.kind != BoardName::Kind::index) return findByName(name, board);
    // Indices the library cannot take name no board.
    const SInt8 status = name.index < ORM_MAX_DEVICES
                             ? describeFully(static_cast<SInt8>(name.index), board)
                             : SInt8{ORM_BAD_DEVICE_INDEX};
    if (status == ORM_SUCCESS) return true;
    err_ << "ormctl: board " + name.shown() + ": " + statusMessage(status) + '\n';
    return false;
  }

  // The one board at that location or with that serial number; else a
  // message that lists the boards attached.
  bool findByName(const BoardName& name, BoardInfo& board) {
    const bool byLocation = name.kind == BoardName::Kind::location;
    std::vector<SInt8> matches;
    std::string attached;
    for (SInt8 index = 0; index < static_cast<SInt8>(gNumDevices); ++index) {
      BoardInfo candidate;
      // A board that cannot be described can neither match nor appear in the list of attached
      // boards.
      if (describe(index, candidate) != ORM_SUCCESS) continue;
      const std::string location = locationOf(index);
      const std::string serial = serialOf(index);
      if ((byLocation ? location : serial) == name.text) matches.push_back(index);
      attached += "  " + candidate.label() + " at " + location +
                  (serial.empty() ? "" : ", serial:" + serial) + '\n';
    }
    // The search goes through all boards instead of stopping at the first match, so a serial
    // number that two boards share is refused and not settled by their order.
    if (matches.size() == 1 && describeFully(matches.front(), board) == ORM_SUCCESS) return true;
    std::string message = "ormctl: board " + name.shown() + ": ";
    if (matches.empty()) {
      message += byLocation ? "no board is plugged there." : "no board has that serial number.";
    } else {
      message += std::to_string(matches.size()) + " boards have that serial number.";
    }
    message += attached.empty() ? " No boards found.\n" : " Boards attached:\n" + attached;
    err_ << message;
    return false;
  }

  // Turns a library status into a message on err_ and a bool; callers return kExitFailure on
  // false, so each failure is reported once, here.
  bool succeeded(SInt8 status, const BoardInfo& board) {
    if (status == ORM_SUCCESS) return true;
    err_ << "ormctl: " << board.label() << ": " << statusMessage(status) << '\n';
    return false;
  }

  std::ostream& out_;
  std::ostream& err_;
  // Held by reference like the two streams, so all three must outlive the Runner; run creates it
  // and uses it within a single call.
  const RunOptions& options_;
};

}  // namespace

// Parses the arguments, discovers the boards and hands the command to Runner, whose result becomes
// the exit status. Arguments that do not parse give kExitUsage before any board is looked for.
int run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
        const RunOptions& options) {
  const ParseResult parsed = parseCommandLine(args);
  if (!parsed.command) {
    err << "ormctl: " << parsed.error << '\n' << kUsageLine;
    return kExitUsage;
  }
  // Runner's loops over gNumDevices and its lookups by index rely on this discovery, so it must
  // come before the visit. Only a negative result counts as failure.
  if (!std::holds_alternative<HelpCommand>(*parsed.command)) {
    // Every run starts from a fresh discovery.
    if (const SInt8 found = queryDevices(); found < 0) {
      err << "ormctl: " << statusMessage(found) << '\n';
      return kExitFailure;
    }
  }
  Runner runner(out, err, options);
  // std::visit picks the overload for the type the variant holds. A type added to Command needs
  // its own operator() in Runner, or this line does not compile.
  return std::visit(runner, *parsed.command);
}

}  // namespace ormctl
