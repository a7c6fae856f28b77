// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "host/core/registrations.h"

#include <algorithm>
#include <utility>

namespace host::core {

// Queues events for each iterator and picks the handler to run next. add and notify fill the
// pending queues, next drains them, and takeDelivery chooses through earliestDue. A registration
// is armed when next finds its queue empty and disarmed on delivery, so its handler runs once per
// drain, however many events gather.
std::optional<io_object_t> earliestDue(const std::map<io_object_t, Registration>& registrations,
                                       std::thread::id thread) {
  std::optional<io_object_t> next;
  std::uint64_t oldest = 0;
  for (const auto& [id, registration] : registrations) {
    if (!registration.due(thread)) continue;
    const std::uint64_t sequence = registration.pending.front().sequence;
    // The walk is in ID order and the comparison strict, so a tie goes to the lower ID: oldest
    // events 5, 3 and 3 under IDs 10, 11 and 12 pick 11.
    if (!next || sequence < oldest) {
      next = id;
      oldest = sequence;
    }
  }
  return next;
}

void Registrations::add(io_iterator_t iterator, Registration registration,
                        const std::vector<ServiceKey>& present) {
  // A terminate registration ignores the present services, since none of them has departed.
  if (!registration.terminate) {
    for (ServiceKey service : present) registration.pending.push_back({service, kPresent});
  }
  registrations_.insert_or_assign(iterator, std::move(registration));
}

Registration* Registrations::find(io_iterator_t iterator) {
  auto it = registrations_.find(iterator);
  return it == registrations_.end() ? nullptr : &it->second;
}

void Registrations::notify(bool terminate, ServiceKey service, std::uint64_t sequence,
                           const Matches& matches) {
  for (auto& [id, registration] : registrations_) {
    // Events are queued even while the registration is disarmed or has lost its port, and a
    // service notified twice is queued twice.
    if (registration.terminate == terminate && matches(registration.criteria, service))
      registration.pending.push_back({service, sequence});
  }
}

std::optional<ServiceKey> Registrations::next(io_iterator_t iterator) {
  Registration* registration = find(iterator);
  if (registration == nullptr) return std::nullopt;
  if (registration->pending.empty()) {
    // Reading the last service is not enough to arm: the caller must go on until it gets 0.
    registration->armed = true;
    return ServiceKey{0};
  }
  const ServiceKey service = registration->pending.front().service;
  registration->pending.pop_front();
  return service;
}

std::optional<Delivery> Registrations::takeDelivery() {
  const std::optional<io_object_t> id = earliestDue(registrations_, std::this_thread::get_id());
  if (!id) return std::nullopt;
  Registration& registration = registrations_.at(*id);
  // The events stay queued for the handler to drain, so without this the same registration would
  // be due again at once.
  registration.armed = false;
  return Delivery{registration.callback, registration.refCon, *id};
}

void Registrations::disarmDue() {
  for (auto& [id, registration] : registrations_) {
    // An empty queue keeps its armed state, so the next event can still run that handler.
    if (!registration.pending.empty()) registration.armed = false;
  }
}

void Registrations::forgetPort(const NotificationPort* port) {
  for (auto& [id, registration] : registrations_) {
    // The registration itself stays, and its iterator can still be drained and released.
    if (registration.port == port) registration.port = nullptr;
  }
}

std::vector<ServiceKey> Registrations::release(io_iterator_t iterator) {
  std::vector<ServiceKey> services;
  auto it = registrations_.find(iterator);
  if (it == registrations_.end()) return services;
  // Collected before the erase destroys the queue, oldest first and with duplicates kept.
  for (const PendingEvent& event : it->second.pending) services.push_back(event.service);
  registrations_.erase(it);
  return services;
}

bool Registrations::holds(ServiceKey service) const {
  // A service stops counting here once next has popped its last event.
  return std::any_of(registrations_.begin(), registrations_.end(), [service](const auto& entry) {
    return std::any_of(entry.second.pending.begin(), entry.second.pending.end(),
                       [service](const PendingEvent& event) { return event.service == service; });
  });
}

}  // namespace host::core
