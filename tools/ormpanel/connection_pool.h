/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The threads that serve connections. The HTTP library gives each connection
// a thread for its whole life (event streams included), so the pool is sized
// for the connections allowed. Past that bound a connection is still read,
// by one of a few spare threads, but only to be answered 503 and closed:
// overloaded() tells the handlers which case they are in.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ormpanel {

class ConnectionPool final : public httplib::TaskQueue {
 public:
  ConnectionPool(std::size_t connections, std::size_t spares);
  ~ConnectionPool() override;

  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

  // True on a thread serving a connection past the bound.
  static bool overloaded();

 private:
  struct Job {
    std::function<void()> fn;
    bool overflow = false;
  };
  void work(std::deque<Job>& queue, std::condition_variable& ready, bool overflow);

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable overflowReady_;
  std::deque<Job> jobs_;
  std::deque<Job> overflowJobs_;
  std::size_t connections_;
  std::size_t busy_ = 0;  // connections being served or waiting within the bound
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace ormpanel
