// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// A program that ormsim starts must start even when another of ormsim's
// threads holds a lock at that moment. Under the umockdev preload library,
// open and close take the library's locks; a forked child that called them
// before exec would wait on a lock that nobody in it will ever release.
// This file puts the same trap on open: while a thread of this test holds
// the gate, any other process that calls open waits on it for ever.

#include "tools/ormsim/shell_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <latch>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex gate;
std::atomic<pid_t> gateOwner{0};

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if (const pid_t owner = gateOwner.load(); owner != 0 && getpid() != owner) {
    // A copy of this process made while the gate was held.
    const std::lock_guard lock(gate);
  }
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

namespace {

// Holds the gate on a thread of its own for as long as it lives.
class GateHeld {
 public:
  GateHeld()
      : holder_([this] {
          const std::lock_guard lock(gate);
          gateOwner = getpid();
          locked_.count_down();
          release_.wait();
          gateOwner = 0;
        }) {
    locked_.wait();
  }
  ~GateHeld() {
    release_.count_down();
    holder_.join();
  }
  GateHeld(const GateHeld&) = delete;
  GateHeld& operator=(const GateHeld&) = delete;

 private:
  std::latch locked_{1};
  std::latch release_{1};
  std::thread holder_;
};

TEST(ShellCommand, StartsWhileAnotherThreadHoldsALock) {
  struct Case {
    const char* commandLine;
    int status;
  };
  // What each program sees of how it was started: its status, that its
  // standard input is empty, its own process group, no blocked signals.
  const Case cases[] = {
      {"exit 7", 7},
      {"read line", 1},
      {"[ \"$(ps -o pgid= -p $$ | tr -d ' ')\" = $$ ]", 0},
      // Read by the started program itself: the shell blocks signals for a
      // moment while it starts another, so its own mask is not looked at.
      {"exec grep -Eq '^SigBlk:[[:space:]]*0+$' /proc/self/status", 0},
  };
  // ormsim blocks SIGINT and SIGTERM on its threads: the program must not
  // inherit that.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
  const GateHeld held;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine);
    ormsim::ShellCommand program{c.commandLine};
    // The guard only bounds a hang; a program that started ends at once.
    const std::optional<int> status = program.wait(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "the program never started";
    EXPECT_EQ(*status, c.status);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// stop() ends the whole group: SIGTERM, then SIGKILL for what outlives the
// grace period, and every member is reaped (the shell only after the last
// signal, so the group's ID stays its own until then).
TEST(ShellCommand, StopEndsAndReapsEveryMemberEvenOneThatIgnoresSigterm) {
  ormsim::adoptOrphans();
  const std::string pidFile = ::testing::TempDir() + "shell_command_stop.pid";
  std::remove(pidFile.c_str());
  ormsim::ShellCommand program{"trap '' TERM; sleep 300 & echo $! > " + pidFile + "; wait"};
  std::string text;
  for (int turn = 0; turn < 6000 && !text.ends_with('\n'); ++turn) {  // only against a hang
    std::ifstream in(pidFile);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!text.ends_with('\n')) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(text.ends_with('\n')) << "the command never started its member";
  const pid_t member = std::stoi(text);
  program.stop();
  // Neither running nor left as a zombie.
  EXPECT_EQ(kill(member, 0), -1) << "sleep " << member << " outlived stop()";
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(program.wait(std::chrono::milliseconds(0)), 128 + SIGKILL);
}

}  // namespace
