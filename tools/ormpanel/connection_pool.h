/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The threads that serve connections. The HTTP library gives each connection
// a thread for its whole life (event streams included), so the pool is sized
// for the connections allowed. A connection that is still sending its request
// (or idles between requests) can be let go: past the bound, a new connection
// takes the place of the one that has been sending or idling longest (so
// clients that trickle their requests in hold no one up); with none such it
// is refused at once (a 503 written on the accepting thread, never queued).
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ormpanel {

class ConnectionPool final : public httplib::TaskQueue {
 public:
  explicit ConnectionPool(std::size_t connections);
  ~ConnectionPool() override;

  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

  // True while a connection's task runs on the accepting thread only to be
  // refused at once.
  static bool refusing();

  // The connection on `socket` waits for (or reads) a request from now on,
  // and may be let go for a new one; then no more (its request is in, or it
  // ends).
  void reading(int socket);
  void notReading(int socket);
  // The connection served on this thread is about to be closed: its place
  // is free from now on, before its thread has quite finished, so a client
  // that sees the close and connects again finds the place free.
  void releasing();

 private:
  bool letOneGo();  // with the lock held

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::map<int, std::chrono::steady_clock::time_point> reading_;
  std::size_t connections_;
  std::size_t open_ = 0;  // connections queued or served
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace ormpanel
