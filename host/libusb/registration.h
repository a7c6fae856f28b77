// Notification ports and matching registrations of the libusb backend, and
// the order in which their handlers are due.
//
// Every arrival and departure gets a sequence number when the backend takes
// it in, in the order libusb reported them. A registration keeps the events
// it matched with their numbers; the next handler to run is the one of the
// servable registration whose oldest event happened first. So a departure
// is never handled before an arrival of another model that came earlier,
// however the registrations were made.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <thread>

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

namespace host::libusb_backend {

// One service that a registration has yet to hand out, with the sequence
// number of the event (its arrival or its departure).
struct PendingEvent {
  io_service_t service;
  std::uint64_t sequence;
};

struct Registration {
  bool terminate;
  MatchingDictionary criteria;
  IOServiceMatchingCallback callback;
  void* refCon;
  NotificationPort* port;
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

}  // namespace host::libusb_backend
