/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// A program under test, run as a child process with its standard input and
// output (standard error merged) on pipes. The child inherits this process's
// environment: under the umockdev preload library and with $UMOCKDEV_DIR, it
// sees the emulated boards.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

class ChildProcess {
 public:
  // Where its standard error goes: into its output, or kept apart (read
  // with errorOutput()).
  enum class Errors { merged, apart };

  explicit ChildProcess(const std::vector<std::string>& argv, Errors errors = Errors::merged);
  ~ChildProcess();  // ends the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void send(const std::string& line);  // one line to its standard input
  // The next line of its output (without the line end); nothing if it
  // ended first or the hang guard passed.
  std::optional<std::string> readLine(std::chrono::milliseconds guard = std::chrono::seconds(30));
  // Reads its output up to and including the first `text`, line end or not;
  // false if it ended first or the hang guard passed.
  bool readThrough(std::string_view text,
                   std::chrono::milliseconds guard = std::chrono::seconds(30));
  // Its exit status, once it has ended by itself within the wait; nothing
  // if it still runs (or was ended by a signal).
  std::optional<int> waitExit(std::chrono::milliseconds wait);
  bool running();
  // Ends it (SIGTERM) and reaps it.
  void stop();
  // Everything it has written and that was not read as lines yet, up to
  // the end of its output once it has ended.
  std::string drainOutput();
  // What it has written on its standard error so far (Errors::apart only).
  std::string errorOutput() const;

 private:
  bool fill(std::chrono::milliseconds guard);  // reads more output; false at its end
  bool reap(bool block);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string errorFile_;  // Errors::apart: its standard error
  std::string buffered_;
  std::optional<int> status_;
  bool ended_ = false;
};

}  // namespace e2e
