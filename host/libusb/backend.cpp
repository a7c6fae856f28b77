#include "host/libusb/backend.h"

#include <algorithm>
#include <utility>

namespace host::libusb_backend {

bool matches(const MatchingDictionary& criteria, const Service& service) {
  return criteria.matchesUSBDevice(service.vendor, service.product);
}

Backend& Backend::get() {
  static Backend backend;
  return backend;
}

Backend::~Backend() {
  for (const auto& device : deviceInterfaces) {
    if (device->handle == nullptr) continue;
    if (device->claimed) libusb_release_interface(device->handle, 0);
    libusb_close(device->handle);
  }
  close();
}

libusb_context* Backend::context() {
  if (context_ == nullptr && !open()) return nullptr;
  return context_;
}

bool Backend::open() {
  if (libusb_init(&context_) != LIBUSB_SUCCESS) {
    context_ = nullptr;
    return false;
  }
  hasHotplug_ = libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0;
  if (hasHotplug_ &&
      libusb_hotplug_register_callback(
          context_,
          static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                            LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
          LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
          LIBUSB_HOTPLUG_MATCH_ANY, &Backend::onHotplug, this,
          &hotplugHandle_) != LIBUSB_SUCCESS) {
    hasHotplug_ = false;
  }
  // Boards present now are not arrivals of this session.
  rescan(false);
  for (auto& [id, service] : services_) service.arrived = Clock::time_point{};
  return true;
}

void Backend::close() {
  if (context_ == nullptr) return;
  if (hasHotplug_) libusb_hotplug_deregister_callback(context_, hotplugHandle_);
  {
    std::lock_guard lock(queueMutex_);
    for (auto& [device, arrived] : queue_) libusb_unref_device(device);
    queue_.clear();
  }
  for (auto& [id, service] : services_) libusb_unref_device(service.device);
  services_.clear();
  registrations_.clear();
  libusb_exit(context_);
  context_ = nullptr;
}

void Backend::closeIfUnused() {
  if (liveHandles() == 0) close();
}

std::size_t Backend::liveHandles() const {
  std::size_t count = masterPorts + notificationPorts.size() + plugIns.size() +
                      registrations_.size();
  for (const auto& device : deviceInterfaces) count += device->refs;
  for (const auto& [id, service] : services_) count += service.refs;
  return count;
}

int LIBUSB_CALL Backend::onHotplug(libusb_context*, libusb_device* device,
                                   libusb_hotplug_event event, void* self) {
  // No I/O here: the device is queued and taken in by the next sync().
  auto* backend = static_cast<Backend*>(self);
  std::lock_guard lock(backend->queueMutex_);
  backend->queue_.emplace_back(libusb_ref_device(device),
                               event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
  return 0;
}

void Backend::sync(std::unique_lock<std::mutex>& lock) {
  libusb_context* ctx = context_;
  if (ctx == nullptr) return;
  lock.unlock();
  // The device list also makes libusb read pending hotplug events at once;
  // the event handling then runs the hotplug callback for them.
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(ctx, &list);
  if (count >= 0) libusb_free_device_list(list, 1);
  timeval zero{0, 0};
  libusb_handle_events_timeout_completed(ctx, &zero, nullptr);
  lock.lock();
  if (context_ != ctx) return;
  std::vector<std::pair<libusb_device*, bool>> events;
  {
    std::lock_guard queueLock(queueMutex_);
    events.swap(queue_);
  }
  for (auto& [device, arrived] : events) {
    if (arrived) {
      arrive(device);
    } else {
      depart(device);
    }
    libusb_unref_device(device);
  }
  if (!hasHotplug_) rescan(true);
}

void Backend::rescan(bool departures) {
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context_, &list);
  if (count < 0) return;
  std::set<libusb_device*> present(list, list + count);
  for (libusb_device* device : present) arrive(device);
  if (departures) {
    std::vector<libusb_device*> gone;
    for (auto& [id, service] : services_)
      if (!service.departed && present.count(service.device) == 0) gone.push_back(service.device);
    for (libusb_device* device : gone) depart(device);
  }
  libusb_free_device_list(list, 1);
}

void Backend::arrive(libusb_device* device) {
  // libusb keeps one device object per attachment, and every service holds a
  // reference to its own, so a known object is a known attachment.
  for (const auto& [id, service] : services_)
    if (service.device == device) return;
  libusb_device_descriptor descriptor{};
  if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) return;
  const io_object_t id = nextObject_++;
  services_.emplace(id, Service{nextEntryID_++, libusb_ref_device(device), descriptor.idVendor,
                                descriptor.idProduct, libusb_get_bus_number(device),
                                libusb_get_device_address(device),
                                descriptor.bNumConfigurations, Clock::now()});
  const Service& added = services_.at(id);
  for (auto& [regId, registration] : registrations_)
    if (!registration.terminate && matches(registration.criteria, added))
      registration.pending.push_back(id);
}

void Backend::depart(libusb_device* device) {
  for (auto& [id, service] : services_) {
    if (service.device != device || service.departed) continue;
    service.departed = true;
    for (auto& [regId, registration] : registrations_)
      if (registration.terminate && matches(registration.criteria, service))
        registration.pending.push_back(id);
  }
}

Service* Backend::service(io_object_t id) {
  auto it = services_.find(id);
  return it == services_.end() ? nullptr : &it->second;
}

Registration* Backend::registration(io_object_t id) {
  auto it = registrations_.find(id);
  return it == registrations_.end() ? nullptr : &it->second;
}

io_object_t Backend::addRegistration(Registration registration) {
  if (!registration.terminate) {
    for (const auto& [id, service] : services_)
      if (!service.departed && matches(registration.criteria, service))
        registration.pending.push_back(id);
  }
  const io_object_t id = nextObject_++;
  registrations_.emplace(id, std::move(registration));
  return id;
}

void Backend::releaseRegistration(io_object_t id) { registrations_.erase(id); }

void Backend::forgetPort(NotificationPort* port) {
  for (auto& [id, registration] : registrations_)
    if (registration.port == port) registration.port = nullptr;
}

std::optional<Backend::Delivery> Backend::takeDelivery() {
  for (auto& [id, registration] : registrations_) {
    if (registration.port == nullptr || !registration.port->attached || !registration.armed ||
        registration.pending.empty() || registration.callback == nullptr)
      continue;
    registration.armed = false;
    return Delivery{registration.callback, registration.refCon, id};
  }
  return std::nullopt;
}

}  // namespace host::libusb_backend
