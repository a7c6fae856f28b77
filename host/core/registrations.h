/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The host layer's matching registrations, written once for every backend:
// notification ports and their run loops, what each registration's iterator
// still yields, when its handler is due, and in which order handlers run.
//
// A backend says only what happens on its bus: it hands every arrival and
// departure to notify() with a sequence number in the order the events
// happened, and asks takeDelivery() for the next handler to run. Every event
// a registration matched is kept with its number; the next handler to run is
// the one of the registration, due on the calling thread, whose oldest event
// happened first. So a departure is never handled before an arrival of
// another model that came earlier, however the registrations were made.
//
// Not thread-safe: the backend guards it with its own lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "host/usb_host.h"

namespace host {

struct RunLoopSource {
  NotificationPort* port;
};

struct NotificationPort {
  RunLoopSource source{this};
  std::optional<std::thread::id> runLoop;  // the thread whose run loop serves it
};

}  // namespace host

namespace host::core {

// How a backend names a service to its registrations: the service object's
// ID, or a key of the backend's own from which it makes one.
using ServiceKey = std::uint64_t;

// One service that a registration has yet to hand out, with the sequence
// number of the event (its arrival or its departure).
struct PendingEvent {
  ServiceKey service;
  std::uint64_t sequence;
};

// The sequence number of services present before a first-match
// registration: older than anything that happens after it.
inline constexpr std::uint64_t kPresent = 0;

struct Registration {
  bool terminate;
  MatchingDictionary criteria;  // copied when the registration is made
  IOServiceMatchingCallback callback;
  void* refCon;
  NotificationPort* port;            // null once the port is destroyed
  std::deque<PendingEvent> pending;  // oldest first
  bool armed = false;                // drained since the last delivery

  // Its handler may run now on the given thread: it has one, its port is
  // served by that thread's run loop, it was drained since its last delivery
  // and has something new.
  bool due(std::thread::id thread) const {
    return callback != nullptr && port != nullptr && port->runLoop == thread && armed &&
           !pending.empty();
  }
};

// The registration whose handler the given thread's run loop runs next: of
// those due there, the one whose oldest pending event happened first.
// Nothing when none is due.
std::optional<io_object_t> earliestDue(const std::map<io_object_t, Registration>& registrations,
                                       std::thread::id thread);

// A handler to call (without the backend's lock held).
struct Delivery {
  IOServiceMatchingCallback callback;
  void* refCon;
  io_iterator_t iterator;
};

class Registrations {
 public:
  // Whether a registration's criteria meet a service (the backend knows the
  // service's IDs).
  using Matches = std::function<bool(const MatchingDictionary&, ServiceKey)>;

  // Adds a registration under the iterator ID the backend chose. A first
  // match starts with the services present now, given in order of arrival.
  void add(io_iterator_t iterator, Registration registration,
           const std::vector<ServiceKey>& present);
  Registration* find(io_iterator_t iterator);
  bool contains(io_iterator_t iterator) const { return registrations_.count(iterator) != 0; }
  std::size_t size() const { return registrations_.size(); }

  // An arrival (terminate false) or departure of the service, the sequence-th
  // event: every registration of that kind whose criteria it meets keeps it.
  void notify(bool terminate, ServiceKey service, std::uint64_t sequence, const Matches& matches);
  // The iterator's next service, or 0 at its end (which arms its handler);
  // nothing if the iterator is not a registration.
  std::optional<ServiceKey> next(io_iterator_t iterator);
  // The next handler due on the calling thread's run loop; disarms it.
  std::optional<Delivery> takeDelivery();
  // Handlers due now on no thread any more: their registrations wait for a
  // drain again.
  void disarmDue();
  // Registrations of the port stop being served.
  void forgetPort(const NotificationPort* port);
  // Removes the registration; returns the services it had yet to hand out.
  std::vector<ServiceKey> release(io_iterator_t iterator);
  // Whether some registration has yet to hand the service out.
  bool holds(ServiceKey service) const;
  void clear() { registrations_.clear(); }

 private:
  std::map<io_object_t, Registration> registrations_;
};

}  // namespace host::core
