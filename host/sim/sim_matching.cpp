// Matching notifications, iterators and service objects.
#include "host/sim/sim_state.h"

namespace sim {

bool matches(const host::MatchingDictionary& criteria, const Attachment& attachment) {
  return criteria.matchesUSBDevice(attachment.identity.vendorID, attachment.identity.productID);
}

io_object_t Bus::State::newServiceLocked(EntryID entry) {
  const io_object_t id = nextObject++;
  services.emplace(id, ServiceRef{entry});
  return id;
}

void Bus::State::notifyLocked(NotificationKind kind, const Attachment& attachment) {
  registrations.notify(kind == NotificationKind::terminate, attachment.entryID, nextSequence++,
                       [&attachment](const host::MatchingDictionary& criteria, EntryID) {
                         return matches(criteria, attachment);
                       });
}

}  // namespace sim

namespace host {

using sim::state;

std::unique_ptr<MatchingDictionary> serviceMatching(const char* serviceClass) {
  {
    std::lock_guard guard(state().mutex);
    if (state().faults.noDictionary) return nullptr;
  }
  if (serviceClass == nullptr) return nullptr;
  return std::make_unique<MatchingDictionary>(serviceClass);
}

IOReturn addMatchingNotification(NotificationPort* port, const char* type,
                                 const MatchingDictionary& criteria,
                                 IOServiceMatchingCallback callback, void* refCon,
                                 io_iterator_t* iterator) {
  if (iterator == nullptr) return kIOReturnBadArgument;
  *iterator = 0;
  if (type == nullptr) return kIOReturnBadArgument;
  const std::string_view kind = type;
  if (kind != kIOFirstMatchNotification && kind != kIOTerminatedNotification) {
    return kIOReturnUnsupported;
  }
  auto& s = state();
  std::function<bool(const char*, const MatchingDictionary&)> fail;
  {
    std::lock_guard guard(s.mutex);
    fail = s.faults.failRegistration;
  }
  if (fail && fail(type, criteria)) return kIOReturnError;

  std::lock_guard guard(s.mutex);
  if (s.ports.find(port) == s.ports.end()) return kIOReturnBadArgument;
  core::Registration registration{
      kind == kIOTerminatedNotification, criteria, callback, refCon, port, {}, false};
  std::vector<core::ServiceKey> present;  // in order of arrival
  for (const auto& [entry, attachment] : s.attachments) {
    if (attachment.attached && sim::matches(registration.criteria, attachment)) {
      present.push_back(entry);
    }
  }
  *iterator = s.nextObject++;
  s.registrations.add(*iterator, std::move(registration), present);
  return kIOReturnSuccess;
}

io_object_t iteratorNext(io_iterator_t iterator) {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  const sim::EntryID entry = s.registrations.next(iterator).value_or(0);
  return entry == 0 ? 0 : s.newServiceLocked(entry);
}

IOReturn objectRelease(io_object_t object) {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  if (s.registrations.contains(object)) {
    s.registrations.release(object);
    return kIOReturnSuccess;
  }
  return s.services.erase(object) == 1 ? kIOReturnSuccess : kIOReturnBadArgument;
}

IOReturn registryEntryID(io_object_t service, std::uint64_t* entryID) {
  if (entryID == nullptr) return kIOReturnBadArgument;
  auto& s = state();
  std::lock_guard guard(s.mutex);
  auto it = s.services.find(service);
  if (it == s.services.end()) return kIOReturnBadArgument;
  *entryID = it->second.entryID;
  return kIOReturnSuccess;
}

}  // namespace host
