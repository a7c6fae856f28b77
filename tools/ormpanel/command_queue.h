/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The commands the HTTP threads hand the board owner's thread. A caller
// waits a bounded time for its command to start; one that has not started
// by then is withdrawn and never runs, and the caller is told that nothing
// was done. One that has started is waited for to its end (a library call
// is bounded by its USB timeouts), so the answer always says what happened.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>

#include "tools/common/file_descriptor.h"
#include "tools/ormpanel/outcome.h"

namespace ormpanel {

struct CommandWaits {
  std::chrono::milliseconds toStart{3000};    // a command not started by then is withdrawn
  std::chrono::milliseconds toFinish{60000};  // a started one is waited for this long at most
};

class CommandQueue {
 public:
  explicit CommandQueue(CommandWaits waits);
  // Commands still queued are answered 503 without running.
  ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Queues `command` and waits for its outcome (called by any thread but
  // the one that runs the commands).
  Outcome submit(std::function<Outcome()> command);
  // Waits until a command is queued, one of the descriptors `readable` is
  // readable, `deadline` passes or a stop is asked.
  void waitForWork(std::stop_token stop, std::chrono::steady_clock::time_point deadline,
                   std::span<const int> readable = {});
  // Runs the commands queued, in order; those withdrawn are passed over.
  void runQueued();

 private:
  struct Entry;

  CommandWaits waits_;
  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<std::shared_ptr<Entry>> queue_;
  // Readable once a command is queued or a stop is asked (with descriptors
  // to wait on beside the queue); none if it could not be made, and then the
  // wait is for the queue alone.
  tools::FileDescriptor wake_;

  void wake();
};

}  // namespace ormpanel
