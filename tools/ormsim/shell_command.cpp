// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tools/common/file_descriptor.h"

namespace ormsim {
namespace {

using Clock = std::chrono::steady_clock;

// The process groups of the commands that run now (a group's ID is its
// shell's process ID), and whether each is waited for (the foreground), for
// signals from another thread. A group stays here until its shell is reaped,
// and the shell is reaped only after it has left: while the shell is an
// unreaped zombie its process ID, the group's ID, cannot be given to another
// process, so a signal to a group listed here reaches that command only.
struct LiveGroups {
  std::mutex mutex;
  std::map<pid_t, bool> groups;  // group -> in the foreground
};

LiveGroups& liveGroups() {
  static LiveGroups live;
  return live;
}

void removeGroup(pid_t group) {
  std::lock_guard lock(liveGroups().mutex);
  liveGroups().groups.erase(group);
}

void setForeground(pid_t group, bool foreground) {
  std::lock_guard lock(liveGroups().mutex);
  if (auto it = liveGroups().groups.find(group); it != liveGroups().groups.end())
    it->second = foreground;
}

// Marks a group as waited for while it lives.
class ForegroundScope {
 public:
  explicit ForegroundScope(pid_t group) : group_(group) { setForeground(group_, true); }
  ~ForegroundScope() { setForeground(group_, false); }
  ForegroundScope(const ForegroundScope&) = delete;
  ForegroundScope& operator=(const ForegroundScope&) = delete;

 private:
  pid_t group_;
};

// True while a process of the group has not ended (zombies do not count).
bool groupHasLiveMembers(pid_t group) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // ended meanwhile
    // "pid (comm) state ppid pgrp ...": the name may hold blanks and ')'.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    pid_t processGroup = 0;
    if (!(fields >> state >> parent >> processGroup)) continue;
    if (processGroup == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

// Waits until nothing of the group runs, or the deadline passes.
bool awaitGroupEnd(pid_t group, Clock::time_point deadline) {
  while (groupHasLiveMembers(group)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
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

}  // namespace

ShellCommand::ShellCommand(std::string commandLine, Start start)
    : commandLine_(std::move(commandLine)) {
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
  const tools::FileDescriptor nothing{open("/dev/null", O_RDONLY | O_CLOEXEC)};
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
  // Listed as it starts: a signal from another thread finds it at once.
  std::lock_guard lock(liveGroups().mutex);
  if (posix_spawn(&pid, "/bin/sh", &setup.actions, &setup.attributes, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start a process");
  pid_ = pid;
  liveGroups().groups.emplace(pid_, start == Start::foreground);
}

ShellCommand::~ShellCommand() {
  if (status_ || pid_ < 0) return;
  if (shellEnded())
    collect();  // what it left running goes on, as after a wait
  else
    stop();
}

bool ShellCommand::shellEnded() const {
  // WNOWAIT: the shell stays a zombie, holding its group's ID.
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

void ShellCommand::collect() {
  // Out of the list first: from here on no thread signals the group.
  removeGroup(pid_);
  int raw = 0;
  while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

std::optional<int> ShellCommand::wait(std::chrono::milliseconds guard) {
  if (status_ || pid_ < 0) return status_;
  const ForegroundScope foreground(pid_);
  // A command that never ends must not hang the session: poll its end until
  // the guard passes.
  const auto deadline = Clock::now() + guard;
  while (!shellEnded()) {
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  collect();
  return status_;
}

void ShellCommand::stop() {
  if (status_ || pid_ < 0) return;  // its group may be gone: nothing to signal
  const pid_t group = pid_;
  // The shell is not reaped before the last signal (see LiveGroups).
  kill(-group, SIGTERM);
  if (!awaitGroupEnd(group, Clock::now() + kStopGrace)) {
    kill(-group, SIGKILL);
    awaitGroupEnd(group, Clock::now() + kStopGrace);
  }
  collect();
  // Members whose parent ended came to ormsim, their subreaper: reap them.
  while (waitpid(-group, nullptr, WNOHANG) > 0) {
  }
}

void adoptOrphans() {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void endAllCommandGroups() {
  std::vector<pid_t> groups;
  {
    // Under the lock: a group listed is one whose shell is not reaped yet.
    std::lock_guard lock(liveGroups().mutex);
    for (const auto& [group, foreground] : liveGroups().groups) {
      kill(-group, SIGTERM);
      groups.push_back(group);
    }
  }
  const Clock::time_point deadline = Clock::now() + ShellCommand::kStopGrace;
  for (const pid_t group : groups) awaitGroupEnd(group, deadline);
  std::lock_guard lock(liveGroups().mutex);
  for (const auto& [group, foreground] : liveGroups().groups)
    if (groupHasLiveMembers(group)) kill(-group, SIGKILL);
}

bool interruptForeground() {
  std::lock_guard lock(liveGroups().mutex);
  bool any = false;
  for (const auto& [group, foreground] : liveGroups().groups) {
    if (!foreground) continue;
    kill(-group, SIGINT);
    any = true;
  }
  return any;
}

std::string ownDirectory() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.parent_path().string();
}

void appendToPath(const std::string& directory) {
  std::string path;
  if (const char* existing = std::getenv("PATH"); existing != nullptr) {
    path = existing;
  } else {
    // Unset, it means the system's default path: keep that.
    path.resize(confstr(_CS_PATH, nullptr, 0));
    confstr(_CS_PATH, path.data(), path.size());
    path.resize(std::strlen(path.c_str()));
  }
  for (std::size_t begin = 0; begin <= path.size();) {
    const std::size_t end = std::min(path.find(':', begin), path.size());
    if (path.compare(begin, end - begin, directory) == 0 && end - begin == directory.size()) return;
    begin = end + 1;
  }
  setenv("PATH", (path.empty() ? directory : path + ":" + directory).c_str(), 1);
}

}  // namespace ormsim
