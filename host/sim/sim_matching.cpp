// Matching notifications, iterators and service objects.
#include "host/sim/sim_state.h"

namespace sim {

bool matches(const host::MatchingDictionary& criteria, const Attachment& attachment) {
  return criteria.matchesUSBDevice(attachment.identity.vendorID, attachment.identity.productID);
}

io_object_t Bus::State::newObjectLocked(HostObject object) {
  const io_object_t id = nextObject++;
  objects.emplace(id, std::move(object));
  return id;
}

Registration* Bus::State::registrationLocked(io_object_t iterator) {
  auto it = objects.find(iterator);
  if (it == objects.end()) return nullptr;
  return std::get_if<Registration>(&it->second);
}

void Bus::State::notifyLocked(NotificationKind kind, const Attachment& attachment) {
  for (auto& [id, object] : objects) {
    auto* registration = std::get_if<Registration>(&object);
    if (registration == nullptr || registration->kind != kind ||
        !matches(registration->criteria, attachment)) {
      continue;
    }
    registration->pending.push_back(attachment.entryID);
    if (registration->armed && registration->port != nullptr) {
      registration->armed = false;
      deliveries.push_back(Delivery{registration->port, id});
    }
  }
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
  sim::Registration registration{kind == kIOFirstMatchNotification
                                     ? sim::NotificationKind::firstMatch
                                     : sim::NotificationKind::terminate,
                                 criteria, port, callback, refCon, {}, false};
  if (registration.kind == sim::NotificationKind::firstMatch) {
    for (const auto& [entry, attachment] : s.attachments) {  // in order of arrival
      if (attachment.attached && sim::matches(registration.criteria, attachment)) {
        registration.pending.push_back(entry);
      }
    }
  }
  *iterator = s.newObjectLocked(std::move(registration));
  return kIOReturnSuccess;
}

io_object_t iteratorNext(io_iterator_t iterator) {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  auto* registration = s.registrationLocked(iterator);
  if (registration == nullptr) return 0;
  if (registration->pending.empty()) {
    registration->armed = true;
    return 0;
  }
  const sim::EntryID entry = registration->pending.front();
  registration->pending.pop_front();
  return s.newObjectLocked(sim::ServiceRef{entry});
}

IOReturn objectRelease(io_object_t object) {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  auto it = s.objects.find(object);
  if (it == s.objects.end()) return kIOReturnBadArgument;
  s.objects.erase(it);
  std::erase_if(s.deliveries, [object](const sim::Delivery& d) { return d.iterator == object; });
  return kIOReturnSuccess;
}

IOReturn registryEntryID(io_object_t service, std::uint64_t* entryID) {
  if (entryID == nullptr) return kIOReturnBadArgument;
  auto& s = state();
  std::lock_guard guard(s.mutex);
  auto it = s.objects.find(service);
  if (it == s.objects.end()) return kIOReturnBadArgument;
  const auto* ref = std::get_if<sim::ServiceRef>(&it->second);
  if (ref == nullptr) return kIOReturnBadArgument;
  *entryID = ref->entryID;
  return kIOReturnSuccess;
}

}  // namespace host
