// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "host/libusb/backend.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <thread>
#include <utility>

#ifdef __linux__
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace host::libusb_backend {

bool matches(const MatchingDictionary& criteria, const Service& service) {
  return criteria.matchesUSBDevice(service.vendor, service.product);
}

Backend& Backend::get() {
  // Never destroyed: tearing libusb down at exit would pull it from under a
  // thread (the Python package's, a run loop) still inside a call. The
  // system closes the device nodes, and with them every claim, as the
  // process ends.
  static core::NoDestructor<Backend> backend;
  return *backend;
}

Backend::OutsideLock::OutsideLock(Backend& backend, std::unique_lock<std::mutex>& lock)
    : backend_(backend), lock_(lock) {
  ++backend_.threadsInside_;
  lock_.unlock();
}

Backend::OutsideLock::~OutsideLock() {
  lock_.lock();
  --backend_.threadsInside_;
  backend_.closeIfUnused();
}

libusb_context* Backend::context() {
  if (context_ == nullptr && !open()) return nullptr;
  return context_;
}

bool Backend::open() {
  if (const int result = libusb_init(&context_); result != LIBUSB_SUCCESS) {
    context_ = nullptr;
    if (!reportedInit_) {
      std::fprintf(stderr, "libusb could not start: %s\n", libusb_error_name(result));
      reportedInit_ = true;
    }
    return false;
  }
  hasHotplug_ = libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0;
  if (hasHotplug_ &&
      libusb_hotplug_register_callback(
          context_,
          static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                            LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
          LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
          LIBUSB_HOTPLUG_MATCH_ANY, &Backend::onHotplug, this, &hotplugHandle_) != LIBUSB_SUCCESS) {
    hasHotplug_ = false;
  }
#ifdef __linux__
  // libusb's hotplug listens to the device manager's announcements; a
  // socket of ours in the same group tells cheaply whether one has come.
  if (hasHotplug_) {
    constexpr unsigned kDeviceManagerGroup = 2;
    announcements_ =
        socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = kDeviceManagerGroup;
    if (announcements_ >= 0 &&
        bind(announcements_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(announcements_);
      announcements_ = -1;
    }
  }
#endif
  lastAnnouncement_.store(Clock::now().time_since_epoch().count());
  // Boards present now count as arriving now: a node whose permissions are
  // still being set is waited for as after a hotplug arrival.
  rescan(false);
  return true;
}

void Backend::close() {
  if (context_ == nullptr) return;
  if (hasHotplug_) libusb_hotplug_deregister_callback(context_, hotplugHandle_);
#ifdef __linux__
  if (announcements_ >= 0) ::close(announcements_);
  announcements_ = -1;
#endif
  {
    std::lock_guard lock(queueMutex_);
    for (auto& [device, arrived] : queue_) libusb_unref_device(device);
    queue_.clear();
  }
  for (auto& [id, service] : services_) libusb_unref_device(service.device);
  services_.clear();
  objects_.clearRegistrations();
  libusb_exit(context_);
  context_ = nullptr;
}

void Backend::closeIfUnused() {
  if (liveHandles() == 0 && threadsInside_ == 0) close();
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
  const bool listFirst = hasHotplug_;
  {
    OutsideLock outside(*this, lock);
    // The device list also makes libusb read pending hotplug events at once;
    // the event handling then runs the hotplug callback for them. It is
    // taken only when the host has announced something: listing every
    // device of the host at each poll is the poll's main cost. Without
    // hotplug the list is compared below instead: it is taken once.
    const bool announced = listFirst && eventsAnnounced();
    if (announced) {
      libusb_device** list = nullptr;
      const ssize_t count = libusb_get_device_list(ctx, &list);
      if (count >= 0) libusb_free_device_list(list, 1);
      lastAnnouncement_.store(Clock::now().time_since_epoch().count());
    }
    // libusb runs the hotplug callback only from its event handling, and
    // handling events costs a poll and, where the device node is always
    // ready (an emulated bus), a request to reap: a poll of a board would
    // cost twice the board's own request. With hotplug it is handled while
    // announcements are recent: the message libusb's own listener reads may
    // come a moment after ours.
    const Clock::time_point last{Clock::duration(lastAnnouncement_.load())};
    if (!listFirst || Clock::now() - last < kAnnouncementSettle) {
      timeval zero{0, 0};
      libusb_handle_events_timeout_completed(ctx, &zero, nullptr);
    }
  }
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
  if (runLoopsWaiting_ > 0 && (!events.empty() || wakeOwed_)) {
    wakeOwed_ = true;
    libusb_interrupt_event_handler(ctx);
  }
}

void Backend::waitForEvents(std::unique_lock<std::mutex>& lock, timeval timeout) {
  libusb_context* ctx = context_;
  ++runLoopsWaiting_;
  {
    const std::function<void()> hook = beforeWait;
    OutsideLock outside(*this, lock);
    if (hook) hook();
    libusb_handle_events_timeout_completed(ctx, &timeout, nullptr);
  }
  if (--runLoopsWaiting_ == 0) wakeOwed_ = false;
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
  const std::uint64_t entryID = nextEntryID_++;
  // The ports come from what the system has already read: no I/O here.
  std::array<std::uint8_t, kMaxPortChain> ports{};
  const int depth = libusb_get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
  DeviceLocation location{libusb_get_bus_number(device), {}};
  if (depth > 0) location.ports.assign(ports.begin(), ports.begin() + depth);
  services_.emplace(
      entryID,
      Service{entryID, libusb_ref_device(device), descriptor.idVendor, descriptor.idProduct,
              libusb_get_bus_number(device), libusb_get_device_address(device),
              descriptor.bNumConfigurations, Clock::now(), std::move(location),
              descriptor.iSerialNumber, std::nullopt, false});
  objects_.registrations().notify(false, entryID, nextSequence_++, serviceMatches());
}

void Backend::depart(libusb_device* device) {
  std::vector<core::ServiceKey> departed;
  for (auto& [id, service] : services_) {
    if (service.device != device || service.departed) continue;
    service.departed = true;
    departed.push_back(id);
    objects_.registrations().notify(true, id, nextSequence_++, serviceMatches());
  }
  for (core::ServiceKey id : departed) collect(id);
}

bool Backend::eventsAnnounced() {
#ifdef __linux__
  if (announcements_ < 0) return true;
  // Emptied at each look: an announcement that comes later is seen by the
  // next one. libusb's own listener got the same messages.
  bool any = false;
  char message[8192];
  while (recv(announcements_, message, sizeof message, MSG_DONTWAIT) > 0) any = true;
  return any;
#else
  return true;
#endif
}

void Backend::collect(core::ServiceKey id) {
  const auto it = services_.find(id);
  if (it == services_.end() || !it->second.departed || objects_.refersTo(id)) return;
  libusb_unref_device(it->second.device);
  services_.erase(it);
}

void Backend::reportOpenFailure(const Service& service, int libusbError) {
  char node[40];
#ifdef __linux__
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", static_cast<unsigned>(service.bus),
                static_cast<unsigned>(service.address));
#else
  std::snprintf(node, sizeof node, "USB device %u on bus %u",
                static_cast<unsigned>(service.address), static_cast<unsigned>(service.bus));
#endif
  if (!reportedNodes_.insert(node).second) return;
  if (libusbError == LIBUSB_ERROR_ACCESS) {
    std::fprintf(stderr,
                 "Could not open %s: permission denied: install the udev rules, see "
                 "docs/hardware.md\n",
                 node);
  } else {
    std::fprintf(stderr, "Could not open %s: %s\n", node, libusb_error_name(libusbError));
  }
}

Service* Backend::service(core::ServiceKey entryID) {
  auto it = services_.find(entryID);
  return it == services_.end() ? nullptr : &it->second;
}

Service* Backend::serviceOfObject(io_object_t object) {
  const std::optional<core::ServiceKey> entryID = objects_.serviceOf(object);
  return entryID ? service(*entryID) : nullptr;
}

core::Registrations::Matches Backend::serviceMatches() const {
  return [this](const MatchingDictionary& criteria, core::ServiceKey id) {
    const auto it = services_.find(id);
    return it != services_.end() && matches(criteria, it->second);
  };
}

io_iterator_t Backend::addRegistration(core::Registration registration) {
  std::vector<core::ServiceKey> present;  // in order of arrival
  for (const auto& [id, service] : services_)
    if (!service.departed && matches(registration.criteria, service)) present.push_back(id);
  return objects_.addRegistration(std::move(registration), present);
}

}  // namespace host::libusb_backend
