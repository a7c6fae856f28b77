#include "tools/ormsim/shell_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace ormsim {

ShellCommand::ShellCommand(std::string commandLine) : commandLine_(std::move(commandLine)) {
  // What ormsim printed comes before what the command prints.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("cannot start a process");
  if (pid_ == 0) {
    const int nothing = open("/dev/null", O_RDONLY);
    if (nothing >= 0) dup2(nothing, STDIN_FILENO);
    execl("/bin/sh", "sh", "-c", commandLine_.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
}

ShellCommand::~ShellCommand() { stop(); }

bool ShellCommand::reap(bool block) {
  if (status_ || pid_ < 0) return true;
  int raw = 0;
  const pid_t done = waitpid(pid_, &raw, block ? 0 : WNOHANG);
  if (done != pid_) return false;
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return true;
}

std::optional<int> ShellCommand::wait(std::chrono::milliseconds guard) {
  // A command that never ends must not hang the session: poll its end until
  // the guard passes.
  const auto deadline = std::chrono::steady_clock::now() + guard;
  while (!reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

void ShellCommand::stop() {
  if (reap(false)) return;
  kill(pid_, SIGTERM);
  reap(true);
}

std::string ownDirectory() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.parent_path().string();
}

void prependToPath(const std::string& directories) {
  std::string path = directories;
  if (const char* existing = std::getenv("PATH"); existing != nullptr && *existing != 0)
    path += std::string(":") + existing;
  setenv("PATH", path.c_str(), 1);
}

}  // namespace ormsim
