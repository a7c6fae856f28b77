// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormsim/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tools/ormsim/shell_command.h"

namespace ormsim {
namespace {

std::atomic<bool> stopping{false};

// SIGINT at an interactive prompt: one byte a signal, written by the signal
// thread, read by the prompt. Made once and left open until the process ends
// (the signal thread may write to it until the very end).
struct PromptPipe {
  int readEnd = -1;
  int writeEnd = -1;
};

PromptPipe& promptPipe() {
  static PromptPipe pipe;
  return pipe;
}

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

[[noreturn]] void stop(const std::string& directory, int signal) {
  stopping = true;
  endAllCommandGroups();
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  // Nothing is flushed here: ormsim writes each message whole as it makes
  // it, and the main thread may be writing one now.
  _exit(128 + signal);
}

}  // namespace

void blockStopSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void handleStopSignals(std::string busDirectory, bool interactive) {
  if (interactive) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) promptPipe() = {ends[0], ends[1]};
  }
  std::thread([directory = std::move(busDirectory), interactive] {
    const sigset_t set = stopSignals();
    while (true) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      if (signal != SIGINT || !interactive) stop(directory, signal);
      // As a shell: the program waited for gets it, or else the prompt.
      if (interruptForeground()) continue;
      const char byte = 0;
      [[maybe_unused]] const ssize_t written = write(promptPipe().writeEnd, &byte, 1);
    }
  }).detach();
}

int promptInterrupts() {
  return promptPipe().readEnd;
}

void waitIfStopping() {
  while (stopping) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace ormsim
