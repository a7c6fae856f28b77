// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "host/core/objects.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace host::core {

// Keeps the handles callers hold and counts or frees them as they come back. Ports, plug-ins and
// device interfaces sit in maps keyed by their own address, so destroyPort, destroyPlugIn and
// releaseDevice look a pointer up before touching what it points to. Iterators and service objects
// both take their IDs from nextObject_, which lets release accept either kind. A service waiting
// in a registration becomes a counted object when iteratorNext hands it out.
NotificationKind notificationKind(const char* type, io_iterator_t* iterator) {
  if (iterator == nullptr) return {kIOReturnBadArgument, false};
  *iterator = 0;
  if (type == nullptr) return {kIOReturnBadArgument, false};
  const std::string_view kind = type;
  if (kind == kIOFirstMatchNotification) return {kIOReturnSuccess, false};
  if (kind == kIOTerminatedNotification) return {kIOReturnSuccess, true};
  return {kIOReturnUnsupported, false};
}

MasterPort ObjectTable::openMasterPort() {
  const MasterPort port = nextMasterPort_++;
  masterPorts_.insert(port);
  return port;
}

// Notification ports made from this master port stay, since createPort checks it only at creation.
// An unknown port is ignored.
void ObjectTable::closeMasterPort(MasterPort port) {
  masterPorts_.erase(port);
}

NotificationPort* ObjectTable::createPort(MasterPort master) {
  if (!isMasterPort(master)) return nullptr;
  auto created = std::make_unique<NotificationPort>();
  // The address is taken before the move. Moving the unique_ptr leaves the port in place, so the
  // back pointer in its source stays valid.
  NotificationPort* port = created.get();
  ports_.emplace(port, std::move(created));
  return port;
}

NotificationPort* ObjectTable::portOfSource(const RunLoopSource* source) const {
  if (source == nullptr || !ownsPort(source->port)) return nullptr;
  return source->port;
}

bool ObjectTable::destroyPort(NotificationPort* port) {
  auto it = ports_.find(port);
  if (it == ports_.end()) return false;
  // Registrations hold the bare port pointer, and due() reads through it, so it must be cleared
  // before the port is freed.
  registrations_.forgetPort(port);
  ports_.erase(it);
  return true;
}

bool ObjectTable::servesThread(std::thread::id thread) const {
  // A port not yet given a run loop has an empty optional, which equals no thread ID.
  return std::any_of(ports_.begin(), ports_.end(),
                     [thread](const auto& entry) { return entry.second->runLoop == thread; });
}

io_iterator_t ObjectTable::addRegistration(Registration registration,
                                           const std::vector<ServiceKey>& present) {
  const io_iterator_t iterator = nextObject_++;
  registrations_.add(iterator, std::move(registration), present);
  return iterator;
}

io_service_t ObjectTable::iteratorNext(io_iterator_t iterator) {
  // An unknown iterator and a drained one both end up as 0, so key 0 cannot stand for an
  // attachment.
  const ServiceKey service = registrations_.next(iterator).value_or(0);
  return service == 0 ? 0 : retainService(service);
}

// On a new table, key 7 first gets object 0x2003 with count 1, and asking again returns 0x2003
// with count 2. After two releases, the next call makes a new object under a new ID.
io_service_t ObjectTable::retainService(ServiceKey service) {
  auto known = objectOfService_.find(service);
  if (known != objectOfService_.end()) {
    // The two maps gain and lose entries together, so at() finds the object.
    ++services_.at(known->second).references;
    return known->second;
  }
  const io_object_t object = nextObject_++;
  services_.emplace(object, ServiceObject{service, 1});
  objectOfService_.emplace(service, object);
  return object;
}

std::optional<ServiceKey> ObjectTable::serviceOf(io_object_t object) const {
  auto it = services_.find(object);
  if (it == services_.end()) return std::nullopt;
  return it->second.service;
}

ObjectTable::Released ObjectTable::release(io_object_t object) {
  if (auto it = services_.find(object); it != services_.end()) {
    // Copied first, because erasing the entry ends the life of what the iterator refers to.
    const ServiceKey service = it->second.service;
    if (--it->second.references == 0) {
      objectOfService_.erase(service);
      services_.erase(it);
    }
    return {true, {service}};
  }
  // The contains test tells a registration with nothing pending from an unknown ID; the list alone
  // would be empty for both.
  if (registrations_.contains(object)) return {true, registrations_.release(object)};
  return {};
}

PlugInInterface* ObjectTable::addPlugIn(ServiceKey service) {
  auto created = std::make_unique<PlugInInterface>(PlugInInterface{service});
  PlugInInterface* plugIn = created.get();
  plugIns_.emplace(plugIn, std::move(created));
  return plugIn;
}

std::optional<ServiceKey> ObjectTable::destroyPlugIn(PlugInInterface* plugIn) {
  auto it = plugIns_.find(plugIn);
  if (it == plugIns_.end()) return std::nullopt;
  const ServiceKey service = it->second->service;
  plugIns_.erase(it);
  return service;
}

DeviceInterface* ObjectTable::addDevice(std::unique_ptr<DeviceInterface> device) {
  DeviceInterface* added = device.get();
  devices_.emplace(added, std::move(device));
  return added;
}

ObjectTable::DeviceReleased ObjectTable::releaseDevice(DeviceInterface* device) {
  auto it = devices_.find(device);
  if (it == devices_.end()) return {};
  if (--device->references > 0) return {device->references, nullptr};
  // Ownership leaves the map before the erase, so the interface survives in the result. With two
  // references, the first call returns 1 and null, the second 0 and the interface.
  DeviceReleased released{0, std::move(it->second)};
  devices_.erase(it);
  return released;
}

// These pointers add no references, and they come in address order, not order of creation.
std::vector<DeviceInterface*> ObjectTable::devices() const {
  std::vector<DeviceInterface*> all;
  for (const auto& [key, device] : devices_) all.push_back(device.get());
  return all;
}

bool ObjectTable::refersTo(ServiceKey service) const {
  if (objectOfService_.count(service) != 0 || registrations_.holds(service)) return true;
  const auto refers = [service](const auto& entry) { return entry.second->service == service; };
  return std::any_of(plugIns_.begin(), plugIns_.end(), refers) ||
         std::any_of(devices_.begin(), devices_.end(), refers);
}

// One master port, a service held twice and an interface with three references give 6. A
// registration counts once, whatever it has pending.
std::size_t ObjectTable::liveHandles() const {
  std::size_t count = masterPorts_.size() + ports_.size() + registrations_.size() + plugIns_.size();
  for (const auto& [object, entry] : services_) count += entry.references;
  for (const auto& [key, device] : devices_) count += device->references;
  return count;
}

}  // namespace host::core
