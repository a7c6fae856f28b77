// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormpanel/connection_pool.h"

namespace ormpanel {
namespace {

thread_local bool tOverloaded = false;

}  // namespace

ConnectionPool::ConnectionPool(std::size_t connections, std::size_t spares)
    : connections_(connections) {
  for (std::size_t i = 0; i < connections; ++i)
    threads_.emplace_back([this] { work(jobs_, ready_, false); });
  for (std::size_t i = 0; i < spares; ++i)
    threads_.emplace_back([this] { work(overflowJobs_, overflowReady_, true); });
}

ConnectionPool::~ConnectionPool() {
  shutdown();
}

bool ConnectionPool::overloaded() {
  return tOverloaded;
}

void ConnectionPool::enqueue(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (busy_ < connections_) {
      ++busy_;
      jobs_.push_back({std::move(fn), false});
    } else {
      overflowJobs_.push_back({std::move(fn), true});
    }
  }
  ready_.notify_one();
  overflowReady_.notify_one();
}

void ConnectionPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  ready_.notify_all();
  overflowReady_.notify_all();
  for (std::jthread& thread : threads_)
    if (thread.joinable()) thread.join();
}

void ConnectionPool::work(std::deque<Job>& queue, std::condition_variable& ready, bool overflow) {
  tOverloaded = overflow;
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      ready.wait(lock, [&] { return stopping_ || !queue.empty(); });
      if (queue.empty()) return;  // stopping, and nothing left to serve
      job = std::move(queue.front());
      queue.pop_front();
    }
    job.fn();
    if (!overflow) {
      std::lock_guard lock(mutex_);
      --busy_;
    }
  }
}

}  // namespace ormpanel
