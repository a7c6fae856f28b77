// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Master port, matching notifications, iterators, service objects and the
// run loop, over the libusb backend's state.
#include <algorithm>
#include <string_view>
#include <thread>

#include "host/core/run_loop.h"
#include "host/libusb/backend.h"
#include "host/libusb/libusb_host.h"

namespace host {

using libusb_backend::Backend;

IOReturn masterPort(MasterPort* port) {
  if (port == nullptr) return kIOReturnBadArgument;
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  // Without a context no master port is opened, and *port is cleared so that the caller is not
  // left with an old value that looks like a port.
  if (backend.context() == nullptr) {
    *port = 0;
    return kIOReturnError;
  }
  *port = backend.objects().openMasterPort();  // each on the process's one libusb context
  return kIOReturnSuccess;
}

// The port is closed before closeIfUnused, because the context can only go once the last handle is
// no longer counted.
void releaseMasterPort(MasterPort port) {
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  backend.objects().closeMasterPort(port);
  backend.closeIfUnused();
}

std::unique_ptr<MatchingDictionary> serviceMatching(const char* serviceClass) {
  // A null class gives a null dictionary, so the result has to be checked before criteria are
  // added to it.
  if (serviceClass == nullptr) return nullptr;
  return std::make_unique<MatchingDictionary>(serviceClass);
}

NotificationPort* notificationPortCreate(MasterPort port) {
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  return backend.objects().createPort(port);
}

void notificationPortDestroy(NotificationPort* port) {
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  // A port that the table does not know ends the call here: no run loop is woken and the context
  // is left alone.
  if (!backend.objects().destroyPort(port)) return;
  // A run loop waiting in libusb's event handling on another thread wakes
  // and sees whether it still has a source to serve.
  if (libusb_context* ctx = backend.currentContext()) libusb_interrupt_event_handler(ctx);
  // This comes after the interrupt, since it may close the very context that the interrupt is sent
  // to.
  backend.closeIfUnused();
}

RunLoopSource* notificationPortGetRunLoopSource(NotificationPort* port) {
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  // The pointer is looked up in the table before it is used, so a null or already destroyed port
  // gives null instead of being dereferenced.
  return backend.objects().ownsPort(port) ? &port->source : nullptr;
}

void runLoopAddSource(RunLoopSource* source) {
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  // The port is bound to the calling thread, so this has to be called on the thread that will run
  // the loop. A later call from another thread moves the port there, and an unknown source is
  // ignored.
  if (NotificationPort* port = backend.objects().portOfSource(source))
    port->runLoop = std::this_thread::get_id();
}

void runLoopRun() {
  Backend& backend = Backend::get();
  std::unique_lock lock(backend.mutex());
  // The caller's lock is handed through so that sync can manage it. What was looked up before the
  // call has to be looked up again after it.
  const auto takeIn = [&backend](std::unique_lock<std::mutex>& held) {
    backend.sync(held);
    return true;
  };
  // Blocks until libusb has an event (a hotplug arrival or departure wakes
  // it); without hotplug, the device list is compared twice a second.
  const auto wait = [&backend](std::unique_lock<std::mutex>& held) {
    // With the context closed there is no event to wait for, and false tells the core loop so
    // instead of calling waitForEvents.
    if (backend.currentContext() == nullptr) return false;
    // The timeout is 3600 s and 0 µs with hotplug, and 0 s and 500000 µs without it. The short one
    // is needed because no event would announce a change in the device list.
    backend.waitForEvents(
        held, timeval{backend.hasHotplug() ? 3600 : 0, backend.hasHotplug() ? 0 : 500000});
    return true;
  };
  core::runLoop(lock, backend.objects(), takeIn, wait);
}

IOReturn addMatchingNotification(NotificationPort* port, const char* type,
                                 const MatchingDictionary& criteria,
                                 IOServiceMatchingCallback callback, void* refCon,
                                 io_iterator_t* iterator) {
  // The type and the iterator pointer are judged before the backend is touched, so a bad argument
  // takes no lock and starts no sync.
  const core::NotificationKind kind = core::notificationKind(type, iterator);
  if (kind.status != kIOReturnSuccess) return kind.status;
  Backend& backend = Backend::get();
  std::unique_lock lock(backend.mutex());
  if (!backend.objects().ownsPort(port)) return kIOReturnBadArgument;
  // Events that libusb already holds are taken in first, so the new registration starts from the
  // current set of devices.
  backend.sync(lock);
  // The port is checked a second time because another thread may have destroyed it during sync.
  // Without this the registration would keep a dangling port pointer.
  if (!backend.objects().ownsPort(port)) return kIOReturnBadArgument;
  *iterator = backend.addRegistration(
      core::Registration{kind.terminate, criteria, callback, refCon, port, {}, false});
  return kIOReturnSuccess;
}

io_object_t iteratorNext(io_iterator_t iterator) {
  if (iterator == 0) return 0;
  Backend& backend = Backend::get();
  std::unique_lock lock(backend.mutex());
  // An unknown iterator gives 0, the same answer as one with nothing left, and does so before any
  // events are taken in. After sync the iterator is looked up again by its id, so no reference is
  // held across that call.
  if (!backend.objects().registrations().contains(iterator)) return 0;
  // A terminate iterator sees departures also without a run loop: pending
  // libusb events are taken in first, without blocking.
  backend.sync(lock);
  return backend.objects().iteratorNext(iterator);
}

IOReturn objectRelease(io_object_t object) {
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  const core::ObjectTable::Released released = backend.objects().release(object);
  if (!released.known) return kIOReturnBadArgument;
  // Releasing the object can drop the last reference to a service. Each service it held is offered
  // for collection, so that records of departed devices do not pile up, and this is done before
  // the context may be closed.
  for (core::ServiceKey service : released.services) backend.collect(service);
  backend.closeIfUnused();
  return kIOReturnSuccess;
}

IOReturn registryEntryID(io_object_t object, std::uint64_t* entryID) {
  if (entryID == nullptr) return kIOReturnBadArgument;
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  const std::optional<core::ServiceKey> service = backend.objects().serviceOf(object);
  // An object that stands for no service is refused, and *entryID then keeps its old value.
  if (!service) return kIOReturnBadArgument;
  *entryID = *service;
  return kIOReturnSuccess;
}

void sleepSeconds(unsigned seconds) {
  // The backend's mutex is not taken here, so other threads can use the backend during the sleep.
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

namespace libusb_backend {

std::size_t liveHandles() {
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  return backend.liveHandles();
}

void setBeforeRunLoopWait(std::function<void()> hook) {
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  backend.beforeWait = std::move(hook);
}

std::size_t serviceRecords() {
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  return backend.serviceRecords();
}

}  // namespace libusb_backend

}  // namespace host
