/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// How one connection is served: request after request (keep-alive), each
// read against one deadline for its head and body together (a client that
// sends a header line now and then is still cut off), an answer that says
// "Connection: close" ending the connection, and a head line past the bound
// reported as such (431, not a bare 400). The HTTP library parses and routes;
// this is its connection loop, over a stream of our own.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>

#include "tools/ormpanel/connection_pool.h"

namespace ormpanel {

struct ConnectionTiming {
  std::chrono::milliseconds request{10'000};   // a whole request, head and body
  std::chrono::milliseconds keepAlive{5'000};  // idle between requests
  std::chrono::milliseconds io{5'000};         // any one read or write
  std::size_t requestsPerConnection = 100;
  std::size_t maxHeadLine = 8192;
};

class ConnectionServer : public httplib::Server {
 public:
  explicit ConnectionServer(const ConnectionTiming& timing) : timing_(timing) {}

  // The pool the connections are served on (it marks them reading or not).
  void usePool(ConnectionPool* pool) { pool_ = pool; }

  // On a thread serving a request: its head and body are in, so the
  // connection is no longer one to let go for another.
  static void requestRead();
  // On a thread answering an error: why the request could not be read.
  static bool headLineTooLong();
  static bool requestTimedOut();

 private:
  bool process_and_close_socket(socket_t sock) override;

  ConnectionTiming timing_;
  ConnectionPool* pool_ = nullptr;
};

}  // namespace ormpanel
