// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormpanel/command_queue.h"

#include <atomic>
#include <future>
#include <utility>

namespace ormpanel {

struct CommandQueue::Entry {
  enum Phase { queued, started, withdrawn };
  std::function<Outcome()> command;
  std::atomic<int> phase{queued};
  std::promise<Outcome> result;
};

CommandQueue::~CommandQueue() {
  std::deque<std::shared_ptr<Entry>> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(queue_);
  }
  for (const auto& entry : left) {
    int expected = Entry::queued;
    if (entry->phase.compare_exchange_strong(expected, Entry::withdrawn))
      entry->result.set_value(errorOutcome(503, "The panel is shutting down; nothing was done."));
  }
}

Outcome CommandQueue::submit(std::function<Outcome()> command) {
  auto entry = std::make_shared<Entry>();
  entry->command = std::move(command);
  std::future<Outcome> result = entry->result.get_future();
  // Once the command is queued the queue may be shut down and destroyed
  // (its destructor answers the command): nothing of it is touched after.
  const CommandWaits waits = waits_;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(entry);
    ready_.notify_one();
  }
  if (result.wait_for(waits.toStart) != std::future_status::ready) {
    int expected = Entry::queued;
    if (entry->phase.compare_exchange_strong(expected, Entry::withdrawn))
      return errorOutcome(503, "The boards did not answer in time; nothing was done.");
    // It started before it could be withdrawn: its outcome is the answer.
    if (result.wait_for(waits.toFinish) != std::future_status::ready)
      return errorOutcome(504,
                          "The command is still running on the board; it may yet take effect.");
  }
  try {
    return result.get();
  } catch (const std::exception&) {
    return errorOutcome(500, "The command failed inside the panel.");
  }
}

void CommandQueue::waitForWork(std::stop_token stop,
                               std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  ready_.wait_until(lock, stop, deadline, [&] { return !queue_.empty(); });
}

void CommandQueue::runQueued() {
  std::deque<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard lock(mutex_);
    entries.swap(queue_);
  }
  for (const auto& entry : entries) {
    int expected = Entry::queued;
    if (!entry->phase.compare_exchange_strong(expected, Entry::started)) continue;
    try {
      entry->result.set_value(entry->command());
    } catch (...) {
      entry->result.set_exception(std::current_exception());
    }
  }
}

}  // namespace ormpanel
