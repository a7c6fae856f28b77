// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The virtual clock, scheduled events, notification ports and the run loop
// that delivers their handlers.
#include <algorithm>
#include <utility>

#include "host/core/run_loop.h"
#include "host/sim/sim_state.h"

namespace sim {

void Bus::State::setClockLocked(Millis to) {
  if (to <= now) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(to - now);
  now = to;
  for (auto& [id, board] : boards) {
    if (liveAttachmentLocked(board.attachment) != nullptr) board.model().advanceTime(elapsed);
  }
  changed.notify_all();  // waitUntil
}

void Bus::State::scheduleLocked(Millis at, std::function<void()> fn) {
  events.emplace(std::make_pair(std::max(at, now), nextEventSeq++), std::move(fn));
  changed.notify_all();
}

void Bus::State::fireNextEvent(Lock& lock) {
  auto first = events.begin();
  setClockLocked(first->first.first);
  auto fn = std::move(first->second);
  events.erase(first);
  lock.unlock();
  fn();
  lock.lock();
}

void Bus::State::advanceTo(Lock& lock, Millis to) {
  while (!events.empty() && events.begin()->first.first <= to) fireNextEvent(lock);
  setClockLocked(to);
}

bool Bus::State::serveOne(Lock& lock) {
  return host::core::serveOne(lock, objects);
}

}  // namespace sim

namespace host {

using sim::state;

IOReturn masterPort(MasterPort* port) {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  if (port == nullptr) return kIOReturnBadArgument;
  *port = 0;
  if (s.faults.masterPortStatus != kIOReturnSuccess) return s.faults.masterPortStatus;
  if (s.faults.masterPortNull) return kIOReturnSuccess;
  *port = s.objects.openMasterPort();
  return kIOReturnSuccess;
}

void releaseMasterPort(MasterPort port) {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  s.objects.closeMasterPort(port);
}

NotificationPort* notificationPortCreate(MasterPort port) {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  if (s.faults.notificationPortNull) return nullptr;
  return s.objects.createPort(port);
}

void notificationPortDestroy(NotificationPort* port) {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  if (s.objects.destroyPort(port)) s.changed.notify_all();
}

RunLoopSource* notificationPortGetRunLoopSource(NotificationPort* port) {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  return s.objects.ownsPort(port) ? &port->source : nullptr;
}

void runLoopAddSource(RunLoopSource* source) {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  if (NotificationPort* port = s.objects.portOfSource(source)) {
    port->runLoop = std::this_thread::get_id();
    s.changed.notify_all();
  }
}

void runLoopRun() {
  auto& s = state();
  sim::Bus::State::Lock lock(s.mutex);
  // Events happen on the bus as they are made: nothing to take in but a
  // request to stop. Waiting moves the virtual clock to the next scheduled
  // event, else runs the idle hook, else waits for a change.
  const auto takeIn = [&s](sim::Bus::State::Lock&) {
    return !std::exchange(s.stopRequested, false);
  };
  const auto wait = [&s](sim::Bus::State::Lock& held) {
    if (!s.events.empty()) {
      s.fireNextEvent(held);
    } else if (s.idleHook) {
      auto hook = s.idleHook;
      held.unlock();
      hook();
      held.lock();
    } else {
      s.changed.wait(held);
    }
    return true;
  };
  core::runLoop(lock, s.objects, takeIn, wait);
}

void sleepSeconds(unsigned seconds) {
  sim::bus().advance(std::chrono::seconds(seconds));
}

std::int64_t monotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(sim::bus().now()).count();
}

// Waits for another thread to advance the bus clock to the deadline.
bool waitUntil(std::int64_t deadlineNs, std::stop_token stop) {
  auto& s = state();
  const std::stop_callback wake(stop, [&s] {
    std::lock_guard guard(s.mutex);
    s.changed.notify_all();
  });
  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, [&] {
    return stop.stop_requested() ||
           std::chrono::duration_cast<std::chrono::nanoseconds>(s.now).count() >= deadlineNs;
  });
  return !stop.stop_requested();
}

}  // namespace host
