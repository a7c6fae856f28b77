/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The HTTP side: the page, the JSON API, the event stream and the metrics,
// behind the guard, on a bounded pool of connection threads.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "tools/common/presets/presets_file.h"
#include "tools/ormpanel/board_owner.h"
#include "tools/ormpanel/connection_loop.h"
#include "tools/ormpanel/events.h"
#include "tools/ormpanel/guard.h"
#include "tools/ormpanel/metrics.h"

namespace ormpanel {

struct ServerLimits {
  std::size_t connections = 160;  // open at once; past it one idling goes, or 503
  std::size_t bodyBytes = 4096;
  std::size_t historySeconds = 60;
  std::chrono::seconds readTimeout{5};
  std::chrono::seconds keepAlive{5};
  std::chrono::seconds requestTimeout{10};  // a whole request, head and body
};

class PanelServer {
 public:
  PanelServer(const GuardSettings& guard, const ServerLimits& limits, BoardOwner& owner,
              EventHub& events, Metrics& metrics);

  // Binds the listening socket ("127.0.0.1", "::1", ...); port 0 takes a
  // free one. False when the address cannot be bound.
  bool bind(const std::string& address, int port);
  int port() const { return port_; }
  // Where the bound socket listens (the address as resolved and bound).
  ListenScope scope() const;
  // Serves until stop(). Setting the allowed Host values is the caller's
  // (they need the bound port).
  void setAllowedHosts(std::vector<std::string> hosts) { guard_.hosts = std::move(hosts); }
  // The presets file the boards are compared with and "apply preset" sends
  // (none: no board has a preset). Set before serve().
  void setPresets(std::shared_ptr<const presets::PresetsFile> file) { presets_ = std::move(file); }
  // Serves until stop(); returns at once after an earlier stop().
  bool serve();
  // Stops the server, or keeps it from starting; callable from any thread,
  // repeatedly.
  void stop();
  bool stopping() const { return stopRequested_; }

  // One whole request (its body read) through the checks and the routes, as
  // the server takes it; for tests that need no socket.
  void handle(const httplib::Request& request, httplib::Response& response);

 private:
  // Answers a request the checks refuse (true), before its body is read.
  bool refuse(const httplib::Request& request, httplib::Response& response);
  void route(const httplib::Request& request, httplib::Response& response);
  void events(httplib::Response& response);

  GuardSettings guard_;
  ServerLimits limits_;
  BoardOwner& owner_;
  EventHub& events_;
  Metrics& metrics_;
  ConnectionServer server_;
  int port_ = 0;
  int listenSocket_ = -1;
  std::atomic<bool> stopRequested_{false};
  std::mutex stopMutex_;
  bool stopped_ = false;
  std::shared_ptr<const presets::PresetsFile> presets_ =
      std::make_shared<const presets::PresetsFile>();
};

}  // namespace ormpanel
