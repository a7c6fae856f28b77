// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Matching notifications, iterators and service objects.
#include "host/sim/sim_state.h"

namespace sim {

// Compares only the vendor and product IDs of this attachment's identity, so a board that returns
// with another product ID can meet different criteria.
bool matches(const host::MatchingDictionary& criteria, const Attachment& attachment) {
  return criteria.matchesUSBDevice(attachment.identity.vendorID, attachment.identity.productID);
}

// Each call takes a sequence number, whether or not a registration matches, so arrivals and
// departures share one rising order.
void Bus::State::notifyLocked(NotificationKind kind, const Attachment& attachment) {
  objects.registrations().notify(kind == NotificationKind::terminate, attachment.entryID,
                                 nextSequence++,
                                 [&attachment](const host::MatchingDictionary& criteria, EntryID) {
                                   return matches(criteria, attachment);
                                 });
}

}  // namespace sim

namespace host {

using sim::state;

std::unique_ptr<MatchingDictionary> serviceMatching(const char* serviceClass) {
  {
    // The lock covers only the fault check; building the dictionary touches no bus state.
    std::lock_guard guard(state().mutex);
    if (state().faults.noDictionary) return nullptr;
  }
  if (serviceClass == nullptr) return nullptr;
  return std::make_unique<MatchingDictionary>(serviceClass);
}

// Registers the criteria and fills the new iterator with the matching boards already plugged in.
// The second locked section looks up the port, scans the attachments and adds the registration in
// one go, so no board can arrive or leave between scan and registration.
IOReturn addMatchingNotification(NotificationPort* port, const char* type,
                                 const MatchingDictionary& criteria,
                                 IOServiceMatchingCallback callback, void* refCon,
                                 io_iterator_t* iterator) {
  const core::NotificationKind kind = core::notificationKind(type, iterator);
  if (kind.status != kIOReturnSuccess) return kind.status;
  auto& s = state();
  std::function<bool(const char*, const MatchingDictionary&)> fail;
  {
    std::lock_guard guard(s.mutex);
    // Copied so that the test's function runs without the mutex and may itself call the bus.
    fail = s.faults.failRegistration;
  }
  if (fail && fail(type, criteria)) return kIOReturnError;

  std::lock_guard guard(s.mutex);
  if (!s.objects.ownsPort(port)) return kIOReturnBadArgument;
  core::Registration registration{kind.terminate, criteria, callback, refCon, port, {}, false};
  std::vector<core::ServiceKey> present;  // in order of arrival
  for (const auto& [entry, attachment] : s.attachments) {
    // Departed attachments stay in the map, hence the attached test. The map is ordered by entry
    // ID, which gives present its order.
    if (attachment.attached && sim::matches(registration.criteria, attachment)) {
      present.push_back(entry);
    }
  }
  *iterator = s.objects.addRegistration(std::move(registration), present);
  return kIOReturnSuccess;
}

io_object_t iteratorNext(io_iterator_t iterator) {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  return s.objects.iteratorNext(iterator);
}

IOReturn objectRelease(io_object_t object) {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  return s.objects.release(object).known ? kIOReturnSuccess : kIOReturnBadArgument;
}

IOReturn registryEntryID(io_object_t service, std::uint64_t* entryID) {
  if (entryID == nullptr) return kIOReturnBadArgument;
  auto& s = state();
  std::lock_guard guard(s.mutex);
  // Needs only a known service handle, not a live attachment, so the ID can still be read after
  // the board has left.
  const std::optional<core::ServiceKey> attachment = s.objects.serviceOf(service);
  if (!attachment) return kIOReturnBadArgument;
  *entryID = *attachment;
  return kIOReturnSuccess;
}

}  // namespace host
