// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormpanel/connection_pool.h"

#include <sys/socket.h>

#include <algorithm>

namespace ormpanel {
namespace {

thread_local bool tRefusing = false;
thread_local bool tReleased = false;  // the place of this thread's connection is free

}  // namespace

ConnectionPool::ConnectionPool(std::size_t connections) : connections_(connections) {
  for (std::size_t i = 0; i < connections; ++i)
    threads_.emplace_back([this] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex_);
          ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
          if (jobs_.empty()) return;  // stopping, and nothing left to serve
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        tReleased = false;
        job();
        std::lock_guard lock(mutex_);
        if (!tReleased) --open_;
      }
    });
}

ConnectionPool::~ConnectionPool() {
  shutdown();
}

bool ConnectionPool::refusing() {
  return tRefusing;
}

void ConnectionPool::enqueue(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    // Past the bound a connection waits only for a thread that is being
    // freed, so the queue holds at most one job per thread.
    if (!stopping_ && (open_ < connections_ || (jobs_.size() < connections_ && letOneGo()))) {
      ++open_;
      jobs_.push_back(std::move(fn));
      ready_.notify_one();
      return;
    }
  }
  tRefusing = true;
  fn();
  tRefusing = false;
}

bool ConnectionPool::letOneGo() {
  const auto oldest = std::ranges::min_element(
      reading_, [](const auto& a, const auto& b) { return a.second < b.second; });
  if (oldest == reading_.end()) return false;
  // Its thread sees the end of the stream and lets the socket go; the socket
  // is not closed before notReading() has taken it off the list.
  ::shutdown(oldest->first, SHUT_RDWR);
  reading_.erase(oldest);
  return true;
}

void ConnectionPool::reading(int socket) {
  std::lock_guard lock(mutex_);
  reading_.insert_or_assign(socket, std::chrono::steady_clock::now());
}

void ConnectionPool::notReading(int socket) {
  std::lock_guard lock(mutex_);
  reading_.erase(socket);
}

void ConnectionPool::releasing() {
  std::lock_guard lock(mutex_);
  if (tRefusing || tReleased) return;  // a refused one never had a place
  tReleased = true;
  --open_;
}

void ConnectionPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::jthread& thread : threads_)
    if (thread.joinable()) thread.join();
}

}  // namespace ormpanel
