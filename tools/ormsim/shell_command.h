// Programs that ormsim runs against its boards: shell command lines, with
// this process's environment (the emulated bus) and the project's programs
// first on PATH. They write straight to ormsim's own output; their standard
// input is /dev/null.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace ormsim {

class ShellCommand {
 public:
  // Starts `sh -c commandLine`.
  explicit ShellCommand(std::string commandLine);
  // Ends it (SIGTERM) if it still runs.
  ~ShellCommand();
  ShellCommand(const ShellCommand&) = delete;
  ShellCommand& operator=(const ShellCommand&) = delete;

  const std::string& commandLine() const { return commandLine_; }

  // Waits for it to end: its exit status (128 + signal when a signal ended
  // it), or nothing if it still runs when the hang guard passes.
  std::optional<int> wait(std::chrono::milliseconds guard);
  // Ends it now.
  void stop();

 private:
  bool reap(bool block);

  std::string commandLine_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The directory of this program's executable ("" if it cannot be found).
std::string ownDirectory();

// Puts the given directories (':'-separated) in front of this process's
// PATH, for the commands it starts.
void prependToPath(const std::string& directories);

}  // namespace ormsim
