// Master port, matching notifications, iterators, service objects and the
// run loop, over the libusb backend's state.
#include <algorithm>
#include <string_view>
#include <thread>

#include "host/libusb/backend.h"
#include "host/libusb/libusb_host.h"

namespace host {

using libusb_backend::Backend;

namespace {

template <class T>
bool release(std::set<std::unique_ptr<T>>& owned, T* object) {
  auto it = std::find_if(owned.begin(), owned.end(),
                         [object](const auto& p) { return p.get() == object; });
  if (it == owned.end()) return false;
  owned.erase(it);
  return true;
}

template <class T>
bool owns(const std::set<std::unique_ptr<T>>& owned, const T* object) {
  return std::any_of(owned.begin(), owned.end(),
                     [object](const auto& p) { return p.get() == object; });
}

}  // namespace

IOReturn masterPort(MasterPort* port) {
  if (port == nullptr) return kIOReturnBadArgument;
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  if (backend.context() == nullptr) {
    *port = 0;
    return kIOReturnError;
  }
  ++backend.masterPorts;
  *port = 1;  // every master port of the process is the one libusb context
  return kIOReturnSuccess;
}

void releaseMasterPort(MasterPort port) {
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  if (port == 0 || backend.masterPorts == 0) return;
  --backend.masterPorts;
  backend.closeIfUnused();
}

std::unique_ptr<MatchingDictionary> serviceMatching(const char* serviceClass) {
  if (serviceClass == nullptr) return nullptr;
  return std::make_unique<MatchingDictionary>(serviceClass);
}

NotificationPort* notificationPortCreate(MasterPort port) {
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  if (port == 0 || backend.masterPorts == 0) return nullptr;
  return backend.notificationPorts.insert(std::make_unique<NotificationPort>()).first->get();
}

void notificationPortDestroy(NotificationPort* port) {
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  if (!owns(backend.notificationPorts, port)) return;
  backend.forgetPort(port);
  release(backend.notificationPorts, port);
  // A run loop waiting in libusb's event handling on another thread wakes
  // and sees whether it still has a source to serve.
  if (libusb_context* ctx = backend.currentContext()) libusb_interrupt_event_handler(ctx);
  backend.closeIfUnused();
}

RunLoopSource* notificationPortGetRunLoopSource(NotificationPort* port) {
  return port == nullptr ? nullptr : &port->source;
}

void runLoopAddSource(RunLoopSource* source) {
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  if (source != nullptr && owns(backend.notificationPorts, source->port))
    source->port->runLoop = std::this_thread::get_id();
}

void runLoopRun() {
  Backend& backend = Backend::get();
  std::unique_lock lock(backend.mutex());
  while (true) {
    backend.sync(lock);
    // Handlers run one at a time, on this thread, without the state lock.
    while (std::optional<core::Delivery> delivery = backend.registrations().takeDelivery()) {
      lock.unlock();
      delivery->callback(delivery->refCon, delivery->iterator);
      lock.lock();
      backend.sync(lock);
    }
    const std::thread::id self = std::this_thread::get_id();
    const bool served =
        std::any_of(backend.notificationPorts.begin(), backend.notificationPorts.end(),
                    [self](const auto& port) { return port->runLoop == self; });
    libusb_context* ctx = backend.currentContext();
    if (!served || ctx == nullptr) return;
    // Blocks until libusb has an event (a hotplug arrival or departure wakes
    // it); without hotplug, the device list is compared twice a second.
    timeval wait{backend.hasHotplug() ? 3600 : 0, backend.hasHotplug() ? 0 : 500000};
    lock.unlock();
    libusb_handle_events_timeout_completed(ctx, &wait, nullptr);
    lock.lock();
  }
}

IOReturn addMatchingNotification(NotificationPort* port, const char* type,
                                 const MatchingDictionary& criteria,
                                 IOServiceMatchingCallback callback, void* refCon,
                                 io_iterator_t* iterator) {
  if (iterator == nullptr) return kIOReturnBadArgument;
  *iterator = 0;
  if (type == nullptr) return kIOReturnBadArgument;
  const std::string_view kind = type;
  if (kind != kIOFirstMatchNotification && kind != kIOTerminatedNotification)
    return kIOReturnUnsupported;
  Backend& backend = Backend::get();
  std::unique_lock lock(backend.mutex());
  if (!owns(backend.notificationPorts, port)) return kIOReturnBadArgument;
  backend.sync(lock);
  if (!owns(backend.notificationPorts, port)) return kIOReturnBadArgument;
  *iterator = backend.addRegistration(core::Registration{
      kind == kIOTerminatedNotification, criteria, callback, refCon, port, {}, false});
  return kIOReturnSuccess;
}

io_object_t iteratorNext(io_iterator_t iterator) {
  if (iterator == 0) return 0;
  Backend& backend = Backend::get();
  std::unique_lock lock(backend.mutex());
  if (!backend.registrations().contains(iterator)) return 0;
  // A terminate iterator sees departures also without a run loop: pending
  // libusb events are taken in first, without blocking.
  backend.sync(lock);
  const auto id = static_cast<io_service_t>(backend.registrations().next(iterator).value_or(0));
  if (libusb_backend::Service* service = backend.service(id)) ++service->refs;
  return id;
}

IOReturn objectRelease(io_object_t object) {
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  if (libusb_backend::Service* service = backend.service(object)) {
    if (service->refs == 0) return kIOReturnBadArgument;
    --service->refs;
    backend.collect(object);
  } else if (backend.registrations().contains(object)) {
    backend.releaseRegistration(object);
  } else {
    return kIOReturnBadArgument;
  }
  backend.closeIfUnused();
  return kIOReturnSuccess;
}

IOReturn registryEntryID(io_object_t object, std::uint64_t* entryID) {
  if (entryID == nullptr) return kIOReturnBadArgument;
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  const libusb_backend::Service* service = backend.service(object);
  if (service == nullptr) return kIOReturnBadArgument;
  *entryID = service->entryID;
  return kIOReturnSuccess;
}

void sleepSeconds(unsigned seconds) {
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

namespace libusb_backend {

std::size_t liveHandles() {
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  return backend.liveHandles();
}

std::size_t serviceRecords() {
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  return backend.serviceRecords();
}

}  // namespace libusb_backend

}  // namespace host
