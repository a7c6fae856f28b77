/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// Programs that ormsim runs against its boards: shell command lines, with
// this process's environment (the emulated bus, and the project's programs
// on PATH). They write straight to ormsim's own output; their standard
// input is /dev/null. Each runs in a process group of its own, so that
// stopping it ends everything it started, not only the shell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace ormsim {

class ShellCommand {
 public:
  enum class Start { background, foreground };
  // Starts `sh -c commandLine` in a new process group; one started in the
  // foreground is there from its first instruction (for a Ctrl-C).
  explicit ShellCommand(std::string commandLine, Start start = Start::background);
  // Ends its process group (see stop()) if the shell still runs.
  ~ShellCommand();
  ShellCommand(const ShellCommand&) = delete;
  ShellCommand& operator=(const ShellCommand&) = delete;

  const std::string& commandLine() const { return commandLine_; }

  // Waits for it to end: its exit status (128 + signal when a signal ended
  // it), or nothing if it still runs when the hang guard passes. While it is
  // waited for it is in the foreground: interruptForeground() reaches it.
  std::optional<int> wait(std::chrono::milliseconds guard);
  // Ends it now: SIGTERM to its whole process group, then SIGKILL to what
  // is left of the group after a grace period; reaps the shell.
  void stop();

  // How long stop() waits between SIGTERM and SIGKILL.
  static constexpr std::chrono::milliseconds kStopGrace{2000};

 private:
  // Whether the shell has ended; it stays unreaped (see the source).
  bool shellEnded() const;
  // Takes the ended shell's status, leaving its group for good.
  void collect();

  std::string commandLine_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Makes this process the reaper of the processes its commands leave behind,
// so that stopping a command can reap its whole group.
void adoptOrphans();

// Ends the process groups of every command still running (SIGTERM, then
// SIGKILL after the grace period): for a process about to end, from any
// thread.
void endAllCommandGroups();

// Sends SIGINT to the process groups of the commands being waited for, as a
// shell passes on a Ctrl-C to its foreground job; false when none is.
bool interruptForeground();

// The directory of this program's executable ("" if it cannot be found).
std::string ownDirectory();

// Puts `directory` at the end of this process's PATH, for the commands it
// starts, unless PATH already holds it.
void appendToPath(const std::string& directory);

}  // namespace ormsim
