#include "tools/ormsim/shell_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ormsim {
namespace {

using Clock = std::chrono::steady_clock;

// The process groups of the commands that run now (a group's ID is its
// shell's process ID), for ending them when ormsim itself is stopped.
struct LiveGroups {
  std::mutex mutex;
  std::set<pid_t> groups;
};

LiveGroups& liveGroups() {
  static LiveGroups live;
  return live;
}

void addGroup(pid_t group) {
  std::lock_guard lock(liveGroups().mutex);
  liveGroups().groups.insert(group);
}

void removeGroup(pid_t group) {
  std::lock_guard lock(liveGroups().mutex);
  liveGroups().groups.erase(group);
}

// The attributes and file actions of one posix_spawn call.
struct SpawnSetup {
  SpawnSetup() {
    if (posix_spawnattr_init(&attributes) != 0)
      throw std::runtime_error("cannot prepare a process");
    if (posix_spawn_file_actions_init(&actions) != 0) {
      posix_spawnattr_destroy(&attributes);
      throw std::runtime_error("cannot prepare a process");
    }
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
};

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }

 private:
  int fd_;
};

// True while any process of the group exists (a zombie included).
bool groupExists(pid_t group) {
  return kill(-group, 0) == 0 || errno == EPERM;
}

}  // namespace

ShellCommand::ShellCommand(std::string commandLine) : commandLine_(std::move(commandLine)) {
  // What ormsim printed comes before what the command prints.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // ormsim has threads (the emulated bus serves its clients on one), and the
  // umockdev preload library wraps open, close and more with locks and
  // allocations: a forked child that called one of them could wait forever
  // on a lock another thread held at the fork. So the child does nothing of
  // its own: posix_spawn sets its group, signal mask and standard input with
  // the C library's own calls and executes the shell, and everything it
  // needs is made here first.
  const FileDescriptor nothing{open("/dev/null", O_RDONLY | O_CLOEXEC)};
  if (!nothing.valid()) throw std::runtime_error("cannot open /dev/null");
  SpawnSetup setup;
  // ormsim takes SIGINT and SIGTERM on a thread of its own, with them
  // blocked elsewhere; the command gets the usual mask.
  sigset_t none;
  sigemptyset(&none);
  if (posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK) !=
          0 ||
      posix_spawnattr_setpgroup(&setup.attributes, 0) != 0 ||
      posix_spawnattr_setsigmask(&setup.attributes, &none) != 0 ||
      posix_spawn_file_actions_adddup2(&setup.actions, nothing.get(), STDIN_FILENO) != 0)
    throw std::runtime_error("cannot prepare a process");
  std::array<char*, 4> argv{const_cast<char*>("sh"), const_cast<char*>("-c"), commandLine_.data(),
                            nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/sh", &setup.actions, &setup.attributes, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start a process");
  pid_ = pid;
  addGroup(pid_);
}

ShellCommand::~ShellCommand() {
  if (!reap(false)) stop();
  if (pid_ >= 0) removeGroup(pid_);
}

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
  if (pid_ < 0) return;
  const pid_t group = pid_;
  kill(-group, SIGTERM);
  // Every member is reaped as it ends (the shell, and the processes it left,
  // which come to ormsim as their subreaper). SIGKILL for whatever outlives
  // the grace period.
  const Clock::time_point deadline = Clock::now() + kStopGrace;
  while (Clock::now() < deadline) {
    reapGroup(group);
    if (!groupExists(group)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-group, SIGKILL);
  reap(true);
  reapGroup(group);
  removeGroup(group);
  pid_ = -1;  // ended: its ID may be another process's from now on
}

void ShellCommand::reapGroup(pid_t group) {
  reap(false);
  // Members whose parent has ended come to ormsim when it is their subreaper.
  while (waitpid(-group, nullptr, WNOHANG) > 0) {
  }
}

void adoptOrphans() {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void endAllCommandGroups() {
  std::vector<pid_t> groups;
  {
    std::lock_guard lock(liveGroups().mutex);
    groups.assign(liveGroups().groups.begin(), liveGroups().groups.end());
  }
  for (pid_t group : groups) kill(-group, SIGTERM);
  const Clock::time_point deadline = Clock::now() + ShellCommand::kStopGrace;
  while (Clock::now() < deadline && std::ranges::any_of(groups, [](pid_t group) {
           // Ended members that are this process's to reap would keep the
           // group alive as zombies.
           while (waitpid(-group, nullptr, WNOHANG) > 0) {
           }
           return groupExists(group);
         })) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (pid_t group : groups) kill(-group, SIGKILL);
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
