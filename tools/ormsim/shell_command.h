// Programs that ormsim runs against its boards: shell command lines, with
// this process's environment (the emulated bus) and the project's programs
// first on PATH. They write straight to ormsim's own output; their standard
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
  // Starts `sh -c commandLine` in a new process group.
  explicit ShellCommand(std::string commandLine);
  // Ends its process group (see stop()) if the shell still runs.
  ~ShellCommand();
  ShellCommand(const ShellCommand&) = delete;
  ShellCommand& operator=(const ShellCommand&) = delete;

  const std::string& commandLine() const { return commandLine_; }

  // Waits for it to end: its exit status (128 + signal when a signal ended
  // it), or nothing if it still runs when the hang guard passes.
  std::optional<int> wait(std::chrono::milliseconds guard);
  // Ends it now: SIGTERM to its whole process group, then SIGKILL to what
  // is left of the group after a grace period; reaps the shell.
  void stop();

  // How long stop() waits between SIGTERM and SIGKILL.
  static constexpr std::chrono::milliseconds kStopGrace{2000};

 private:
  bool reap(bool block);
  // Reaps the shell and whatever of its group has ended and is ours to reap.
  void reapGroup(pid_t group);

  std::string commandLine_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Makes this process the reaper of the processes its commands leave behind,
// so that stopping a command can reap its whole group.
void adoptOrphans();

// Ends the process groups of every command still running (SIGTERM, then
// SIGKILL after the grace period), reaping their shells: for a process about
// to end, from any thread.
void endAllCommandGroups();

// The directory of this program's executable ("" if it cannot be found).
std::string ownDirectory();

// Puts the given directories (':'-separated) in front of this process's
// PATH, for the commands it starts.
void prependToPath(const std::string& directories);

}  // namespace ormsim
