// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace loader_test {

namespace {

// Forks a child that runs a callable with its stdout turned into a pipe; the parent drains the
// pipe to its end, then reaps the child for its exit status.
constexpr unsigned kWatchdogSeconds = 60;

}  // namespace

ChildResult runInChild(const std::function<void()>& body) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  // Text still buffered here would be copied into the child and printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    alarm(kWatchdogSeconds);
    body();
    std::fflush(stdout);
    _exit(kChildBodyReturned);
  }
  // While the parent held this write end, read would never report end of file.
  close(fds[1]);
  ChildResult result{-1, ""};
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  return result;
}

}  // namespace loader_test
