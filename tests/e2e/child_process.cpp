// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {

using Clock = std::chrono::steady_clock;

// Starts a program on two pipes and lets a test talk to it, with deadlines on its reads. Output
// passes from the pipe through fill() into buffered_, from which readLine(), readThrough() and
// drainOutput() take it. The child's end is tracked twice: ended_ means that its output is over,
// and a negative pid_ that it has been reaped.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, Errors errors) {
  int toChild[2];
  int fromChild[2];
  // Close-on-exec keeps these descriptors out of other programs started later; a stray copy of a
  // write end would hold back end-of-file.
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  int errorFd = -1;
  if (errors == Errors::apart) {
    std::string name = "/tmp/orm-e2e-stderr.XXXXXX";
    errorFd = mkostemp(name.data(), O_CLOEXEC);
    if (errorFd < 0) throw std::runtime_error("no file for the child's standard error");
    errorFile_ = name;
  }
  std::vector<char*> args;
  // The pointers borrow argv's strings, which outlive the exec; the list is built before the fork
  // so that the child need not allocate.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // dup2 clears close-on-exec on the copy, so the standard streams survive the exec while the
    // originals close.
    dup2(toChild[0], STDIN_FILENO);
    dup2(fromChild[1], STDOUT_FILENO);
    dup2(errorFd >= 0 ? errorFd : fromChild[1], STDERR_FILENO);
    execv(args[0], args.data());
    // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent, and waitExit() then reports 127.
    _exit(127);
  }
  close(toChild[0]);
  // While the parent held this write end, reading would never reach end-of-file.
  close(fromChild[1]);
  if (errorFd >= 0) close(errorFd);
  in_ = toChild[1];
  out_ = fromChild[0];
}

ChildProcess::~ChildProcess() {
  stop();
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
  if (!errorFile_.empty()) unlink(errorFile_.c_str());
}

std::string ChildProcess::errorOutput() const {
  std::ifstream file(errorFile_);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void ChildProcess::send(const std::string& line) {
  const std::string text = line + "\n";
  if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("the child does not take input");
}

bool ChildProcess::fill(std::chrono::milliseconds guard) {
  if (ended_) return false;
  pollfd fd{out_, POLLIN, 0};
  // A hang-up also wakes poll, and the read below then returns 0, which marks the end.
  if (poll(&fd, 1, static_cast<int>(guard.count())) <= 0) return false;
  char chunk[4096];
  const ssize_t n = read(out_, chunk, sizeof chunk);
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  buffered_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds guard) {
  const Clock::time_point deadline = Clock::now() + guard;
  while (true) {
    if (const std::size_t end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Whole milliseconds only: with 0.4 ms left this is 0 and the wait ends. An unfinished line
    // stays buffered for drainOutput().
    if (left.count() <= 0 || !fill(left)) return std::nullopt;
  }
}

bool ChildProcess::readThrough(std::string_view text, std::chrono::milliseconds guard) {
  const Clock::time_point deadline = Clock::now() + guard;
  while (true) {
    // The whole buffer is searched again after each read, so a text split across two reads is
    // still found.
    if (const std::size_t at = buffered_.find(text); at != std::string::npos) {
      buffered_.erase(0, at + text.size());
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !fill(left)) return false;
  }
}

bool ChildProcess::reap(bool block) {
  if (pid_ < 0) return true;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child runs, which counts as not reaped.
  const pid_t done = waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (done != pid_) return false;
  if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
  // Forgetting the ID keeps stop() from signalling a process that has since been given the same
  // number.
  pid_ = -1;
  return true;
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds wait) {
  const Clock::time_point deadline = Clock::now() + wait;
  while (!reap(false)) {
    if (Clock::now() >= deadline) return std::nullopt;
    // Keep its output flowing so that it never blocks on a full pipe.
    fill(std::chrono::milliseconds(20));
  }
  return status_;
}

bool ChildProcess::running() {
  // May reap the child; its status is kept for a later waitExit().
  return !reap(false);
}

void ChildProcess::stop() {
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  reap(true);
}

std::string ChildProcess::drainOutput() {
  // Once reaped, read on to the end of the output; a child still running gives only what is
  // already in the pipe.
  while (pid_ < 0 && fill(std::chrono::milliseconds(1000))) {
  }
  while (pid_ >= 0 && fill(std::chrono::milliseconds(0))) {
  }
  std::string all;
  all.swap(buffered_);
  return all;
}

}  // namespace e2e
