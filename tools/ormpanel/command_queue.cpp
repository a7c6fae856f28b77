// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormpanel/command_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <future>
#include <utility>
#include <vector>

namespace ormpanel {

struct CommandQueue::Entry {
  enum Phase { queued, started, withdrawn };
  std::function<Outcome()> command;
  std::atomic<int> phase{queued};
  std::promise<Outcome> result;
};

CommandQueue::CommandQueue(CommandWaits waits)
    : waits_(waits), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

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
    wake();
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

void CommandQueue::wake() {
  const std::uint64_t one = 1;
  if (wake_.valid() && ::write(wake_.get(), &one, sizeof one) < 0) {
    // Full (it cannot be: a count, read at every wake) or gone: the wait
    // still ends by its deadline.
  }
}

void CommandQueue::waitForWork(std::stop_token stop, std::chrono::steady_clock::time_point deadline,
                               std::span<const int> readable) {
  if (readable.empty() || !wake_.valid()) {
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, stop, deadline, [&] { return !queue_.empty(); });
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (!queue_.empty()) return;
  }
  const std::stop_callback onStop(stop, [this] { wake(); });
  std::vector<pollfd> fds;
  fds.reserve(readable.size() + 1);
  fds.push_back({wake_.get(), POLLIN, 0});
  for (const int fd : readable)
    if (fd >= 0) fds.push_back({fd, POLLIN, 0});
  while (!stop.stop_requested()) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    const timespec timeout{static_cast<time_t>(left.count() / 1'000'000'000),
                           static_cast<long>(left.count() % 1'000'000'000)};
    const int ready = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      if (::read(wake_.get(), &count, sizeof count) < 0) {
        // Read by nobody else: a failure leaves it readable, and the next
        // wait ends at once; the owner takes the queue either way.
      }
    }
    return;  // something is readable, or the wait failed: the caller looks
  }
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
