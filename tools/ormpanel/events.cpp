// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormpanel/events.h"

#include <algorithm>

namespace ormpanel {

EventText formatEvent(std::string_view name, std::string_view data) {
  std::string text;
  // The 16 is the fixed text: 7 for "event: ", 7 for "\ndata: " and 2 for the closing newlines.
  text.reserve(name.size() + data.size() + 16);
  text.append("event: ").append(name).append("\ndata: ").append(data).append("\n\n");
  return std::make_shared<const std::string>(std::move(text));
}

std::optional<EventText> Subscription::next(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, wait, [&] { return !queue_.empty() || state_ != State::open; });
  // Once closed, events still queued are not delivered.
  if (state_ != State::open || queue_.empty()) return std::nullopt;
  EventText event = std::move(queue_.front());
  queue_.pop_front();
  return event;
}

Subscription::State Subscription::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void Subscription::push(const EventText& event) {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::open) return;
    // With a limit of 3, the fourth event to find three waiting ends the subscription and frees
    // the queue; later pushes return above.
    if (queue_.size() >= queueLimit_) {
      state_ = State::overflowed;
      queue_.clear();
    } else {
      queue_.push_back(event);
    }
  }
  // Also wakes the client on overflow, so that next() returns and state() can tell it why.
  ready_.notify_one();
}

void Subscription::close() {
  {
    std::lock_guard lock(mutex_);
    // An overflow stays the recorded reason even when the hub closes afterwards.
    if (state_ == State::open) state_ = State::closed;
  }
  ready_.notify_all();
}

std::shared_ptr<Subscription> EventHub::subscribe() {
  std::lock_guard lock(mutex_);
  if (closed_ || clients_.size() >= maxClients_) return nullptr;
  clients_.push_back(std::make_shared<Subscription>(queueLimit_));
  return clients_.back();
}

void EventHub::unsubscribe(const std::shared_ptr<Subscription>& subscription) {
  std::lock_guard lock(mutex_);
  // The client's own pointer keeps the subscription alive; one not in the list is ignored.
  std::erase(clients_, subscription);
}

void EventHub::publish(const EventText& event) {
  std::lock_guard lock(mutex_);
  // Locks are taken hub first, then subscription, and push() never waits for a client to read.
  for (const auto& client : clients_) client->push(event);
}

void EventHub::close() {
  std::lock_guard lock(mutex_);
  // Set under the lock subscribe() takes, so no client can join after the loop and miss the close.
  closed_ = true;
  for (const auto& client : clients_) client->close();
}

std::size_t EventHub::clients() const {
  std::lock_guard lock(mutex_);
  return clients_.size();
}

}  // namespace ormpanel
