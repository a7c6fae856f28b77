// The virtual clock, scheduled events, notification ports and the run loop
// that delivers their handlers.
#include <algorithm>

#include "host/sim/sim_state.h"

namespace sim {

void Bus::State::setClockLocked(Millis to) {
  if (to <= now) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(to - now);
  now = to;
  for (auto& [id, board] : boards) {
    if (liveAttachmentLocked(board.attachment) != nullptr) board.model().advanceTime(elapsed);
  }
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
  const auto delivery = registrations.takeDelivery();
  if (!delivery) return false;
  lock.unlock();
  delivery->callback(delivery->refCon, delivery->iterator);
  lock.lock();
  return true;
}

bool Bus::State::hasSourceOnThisThreadLocked() const {
  const auto self = std::this_thread::get_id();
  return std::any_of(ports.begin(), ports.end(),
                     [self](const auto& entry) { return entry.second->runLoop == self; });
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
  *port = s.nextMasterPort++;
  s.masterPorts.insert(*port);
  return kIOReturnSuccess;
}

void releaseMasterPort(MasterPort port) {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  s.masterPorts.erase(port);
}

NotificationPort* notificationPortCreate(MasterPort port) {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  if (port == 0 || s.faults.notificationPortNull) return nullptr;
  auto created = std::make_unique<NotificationPort>();
  auto* raw = created.get();
  s.ports.emplace(raw, std::move(created));
  return raw;
}

void notificationPortDestroy(NotificationPort* port) {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  auto it = s.ports.find(port);
  if (it == s.ports.end()) return;
  s.registrations.forgetPort(port);
  s.ports.erase(it);
  s.changed.notify_all();
}

RunLoopSource* notificationPortGetRunLoopSource(NotificationPort* port) {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  auto it = s.ports.find(port);
  return it == s.ports.end() ? nullptr : &it->second->source;
}

void runLoopAddSource(RunLoopSource* source) {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  for (auto& [key, port] : s.ports) {
    if (&port->source == source) {
      port->runLoop = std::this_thread::get_id();
      s.changed.notify_all();
      return;
    }
  }
}

void runLoopRun() {
  auto& s = state();
  sim::Bus::State::Lock lock(s.mutex);
  for (;;) {
    if (s.stopRequested) {
      s.stopRequested = false;
      return;
    }
    if (!s.hasSourceOnThisThreadLocked()) return;
    if (s.serveOne(lock)) continue;
    if (!s.events.empty()) {
      s.fireNextEvent(lock);
      continue;
    }
    if (s.idleHook) {
      auto hook = s.idleHook;
      lock.unlock();
      hook();
      lock.lock();
      continue;
    }
    s.changed.wait(lock);
  }
}

void sleepSeconds(unsigned seconds) {
  sim::bus().advance(std::chrono::seconds(seconds));
}

}  // namespace host
