/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// Ctrl-C (SIGINT) and SIGTERM as a request to end a recording: while a
// StopSignals lives, they set its flag instead of ending the process, and
// interrupt a sleep. SIGPIPE is ignored meanwhile, so that a closed pipe is
// a failed write. The earlier handlers come back when it goes.
#pragma once

#include <atomic>
#include <csignal>

namespace ormctl {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // 0, or the signal that asked to stop.
  const std::atomic<int>& flag() const;

 private:
  struct sigaction oldInt_ {
  }, oldTerm_{}, oldPipe_{};
};

// "SIGINT", "SIGTERM" or "signal N".
const char* signalName(int signal);

}  // namespace ormctl
