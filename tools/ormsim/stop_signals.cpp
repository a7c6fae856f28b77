#include "tools/ormsim/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "tools/ormsim/shell_command.h"

namespace ormsim {
namespace {

std::atomic<bool> stopping{false};

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void blockStopSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void handleStopSignals(std::string busDirectory) {
  std::thread([directory = std::move(busDirectory)] {
    const sigset_t set = stopSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    stopping = true;
    endAllCommandGroups();
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    std::cout.flush();
    std::fflush(nullptr);
    _exit(128 + signal);
  }).detach();
}

void waitIfStopping() {
  while (stopping) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace ormsim
