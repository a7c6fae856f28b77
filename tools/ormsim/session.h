// An ormsim session: virtual boards on an emulated USB bus, and the commands
// that plug, unplug and drive them and run programs against them. The
// boards keep their state (raw or programmed, lines, counters) from one
// command to the next.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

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

  static const std::string_view kHelpText;

 private:
  struct BoardRecord {
    bool unplugged = false;   // by the user
    bool attached = true;     // as last reported
    std::uint16_t productID;  // as last reported
    std::uint16_t address;
  };

  bool unplug(std::string_view argument);
  bool listBoards();
  bool show(std::string_view argument);
  bool input(const std::vector<std::string_view>& args);
  bool tick(std::string_view argument);
  bool runProgram(std::string_view commandLine, bool mustSucceed);
  bool startProgram(std::string_view commandLine);
  bool waitPrograms();

  // The board a user's number names, or a message that there is none.
  std::optional<emu::BoardId> boardNamed(std::string_view argument);
  // Lets renumerating boards come back before the next command.
  void settle();
  // Tells what changed on the bus since the last report.
  void reportChanges();
  bool fail(const std::string& message);

  SessionOptions options_;
  std::ostream& out_;
  std::ostream& err_;
  emu::UsbEmulator emulator_;
  std::map<emu::BoardId, BoardRecord> boards_;  // numbered by the emulator, from 1
  std::vector<std::unique_ptr<ShellCommand>> background_;
  bool quit_ = false;
};

}  // namespace ormsim
