/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The event stream's fan-out: the board owner publishes events, each client
// of GET /api/events takes them from a queue of its own. The number of
// clients is bounded, and so is each queue: a client that falls that far
// behind is dropped (its browser reconnects and reloads the state) rather
// than let memory grow or hold up the others.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ormpanel {

using EventText = std::shared_ptr<const std::string>;

// "event: NAME\ndata: DATA\n\n" (DATA holds no newline).
EventText formatEvent(std::string_view name, std::string_view data);

class EventHub;

class Subscription {
 public:
  enum class State { open, overflowed, closed };

  Subscription(std::size_t queueLimit) : queueLimit_(queueLimit) {}
  // The next event; nothing when `wait` passed without one or the
  // subscription ended (then state() says why).
  std::optional<EventText> next(std::chrono::milliseconds wait);
  State state() const;

 private:
  friend class EventHub;
  void push(const EventText& event);
  void close();

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<EventText> queue_;
  std::size_t queueLimit_;
  State state_ = State::open;
};

class EventHub {
 public:
  EventHub(std::size_t maxClients, std::size_t queueLimit)
      : maxClients_(maxClients), queueLimit_(queueLimit) {}

  // A new client's subscription; nothing when the hub has its number of
  // clients or is closed.
  std::shared_ptr<Subscription> subscribe();
  void unsubscribe(const std::shared_ptr<Subscription>& subscription);
  void publish(const EventText& event);
  // Ends every subscription and takes no more (at shutdown).
  void close();
  std::size_t clients() const;
  std::size_t maxClients() const { return maxClients_; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Subscription>> clients_;
  std::size_t maxClients_;
  std::size_t queueLimit_;
  bool closed_ = false;
};

}  // namespace ormpanel
