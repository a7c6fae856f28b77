/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// An ormsim session: virtual boards on an emulated USB bus, and the commands
// that plug, unplug and drive them and run programs against them. The
// boards keep their state (raw or programmed, lines, counters) from one
// command to the next.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/boards/programmed_board.h"
#include "host/emu/usb_emulator.h"
#include "tools/ormsim/board_choice.h"
#include "tools/ormsim/shell_command.h"

namespace ormsim {

struct SessionOptions {
  std::uint16_t vendorID = 0;
  // Board time (the counters) follows the wall clock; otherwise it moves only
  // with the "tick" command.
  bool wallClock = false;
  // The most a program run or waited for may take before it is stopped.
  std::chrono::milliseconds programGuard{std::chrono::seconds(30)};
  // How long a board stays on the bus once its firmware has started.
  std::chrono::milliseconds departureDelay{0};
  // A presets file: each board that arrives programmed (plugged so, or back
  // from the loader) gets its preset, as the udev rules give it on a real
  // system: `ormctl apply --config FILE LOCATION`. None: no presets.
  std::optional<std::string> presets{};
};

class Session {
 public:
  Session(SessionOptions options, std::ostream& out, std::ostream& err);
  ~Session();  // stops programs still running, then unplugs every board
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs one command line; false when it failed (the reason is printed).
  bool execute(std::string_view line);
  bool quitRequested() const { return quit_; }
  // The emulated bus's directory ($UMOCKDEV_DIR of the programs it runs).
  std::string busDirectory() const { return emulator_.rootDir(); }

  // Plugs boards; false (with a message) for a bad choice.
  bool plug(std::string_view choice);

  // The session commands, their arguments and what they do, in columns.
  static std::string helpText();

 private:
  // One way of calling a command: its name (and another name it answers
  // to), its arguments as help shows them, what it does (a line break starts
  // an indented line), how many words the line has (the name included;
  // kAnyWords: no limit), and its handler, given the words and the text after
  // the name.
  struct Command;
  static const std::vector<Command>& commands();

  struct BoardRecord {
    bool unplugged = false;   // by the user
    bool attached = true;     // as last reported
    std::uint16_t productID;  // as last reported
    std::uint16_t address;
    bool failureReported = false;  // that it could not come back
  };

  using Words = std::vector<std::string_view>;
  bool plugCommand(const Words& args, std::string_view rest);
  bool unplug(const Words& args, std::string_view rest);
  bool listBoards(const Words& args, std::string_view rest);
  bool show(const Words& args, std::string_view rest);
  bool input(const Words& args, std::string_view rest);
  bool wave(const Words& args, std::string_view rest);
  bool clock(const Words& args, std::string_view rest);
  bool tick(const Words& args, std::string_view rest);
  bool editProgrammed(std::string_view name, std::string_view command,
                      const std::function<std::string(boards::ProgrammedBoard&)>& edit);
  bool run(const Words& args, std::string_view rest);
  bool tryProgram(const Words& args, std::string_view rest);
  bool start(const Words& args, std::string_view rest);
  bool waitPrograms(const Words& args, std::string_view rest);
  bool echo(const Words& args, std::string_view rest);
  bool help(const Words& args, std::string_view rest);
  bool quit(const Words& args, std::string_view rest);
  bool runProgram(std::string_view commandLine, bool mustSucceed);

  // The board a user's number names, or a message that there is none.
  std::optional<emu::BoardId> boardNamed(std::string_view argument);
  // Lets renumerating boards come back before the next command.
  void settle();
  // Tells what changed on the bus since the last report.
  void reportChanges();
  // Gives a board that arrived programmed its preset (with --presets).
  void applyPreset(emu::BoardId id);
  bool fail(const std::string& message);
  // Writes one message (one or more whole lines) to the output at once.
  void say(const std::string& message);

  SessionOptions options_;
  std::ostream& out_;
  std::ostream& err_;
  emu::UsbEmulator emulator_;
  std::map<emu::BoardId, BoardRecord> boards_;  // numbered by the emulator, from 1
  std::vector<std::unique_ptr<ShellCommand>> background_;
  bool quit_ = false;
};

}  // namespace ormsim
