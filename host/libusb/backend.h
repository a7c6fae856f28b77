/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The libusb backend's state: one libusb context shared by every master port
// of the process, the services (one record per attachment of a device, named
// by its registry entry ID), and the host core's table of the objects handed
// out to callers, registrations included.
//
// Arrivals and departures: libusb's hotplug callback only queues the device
// (no I/O may happen inside it); sync() later turns the queue, and a compare
// against a fresh device list (the only source where the platform has no
// hotplug), into services that arrive or leave, and hands them to the
// matching registrations of the host core in the order the events happened
// (host/core/registrations.h).
// Handlers run only from the run loop, never inside libusb's callbacks, and
// the state lock is never held while they run.
//
// A departed service's record (and its libusb reference) is kept only while
// something refers to it: a caller's reference, a registration that has yet
// to hand it out, a plug-in or a device interface (core::ObjectTable::refersTo).
//
// The state lock is never held while libusb talks to a device (open, claim,
// configuration, transfers) or waits for events: a slow board stalls only
// the thread that uses it. Such a call runs inside an OutsideLock, which
// keeps the libusb context open until the call has returned: a context whose
// last object was given back meanwhile is closed by the last thread that
// leaves libusb. The backend itself is never destroyed: a thread may still
// call in while the process ends.
#pragma once

#include <libusb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/core/no_destructor.h"
#include "host/core/objects.h"
#include "host/usb_host.h"

namespace host::libusb_backend {

// A device interface over a libusb device handle.
struct LibusbDevice final : DeviceInterface {
  using DeviceInterface::DeviceInterface;
  libusb_device_handle* handle = nullptr;  // opened on first need
  bool open = false;                       // deviceOpen: interface 0 is ours
  bool claimed = false;
  std::map<UInt8, ConfigurationDescriptor> configurations;  // stable storage
};

using Clock = std::chrono::steady_clock;

struct Service {
  std::uint64_t entryID;
  libusb_device* device;  // one libusb reference, held for the record's life
  UInt16 vendor;
  UInt16 product;
  UInt8 bus;
  UInt16 address;
  UInt8 numConfigurations;
  Clock::time_point arrived;
  DeviceLocation location;            // bus and ports, as libusb gives them
  UInt8 serialIndex = 0;              // of its serial-number string; 0: none
  std::optional<std::string> serial;  // once read
  bool departed = false;
};

class Backend {
 public:
  // The process's backend; the libusb context is opened on first use.
  static Backend& get();

  // Lets the state lock go for a call into libusb and takes it again; the
  // context stays open meanwhile. The caller holds the lock when it makes one.
  class OutsideLock {
   public:
    OutsideLock(Backend& backend, std::unique_lock<std::mutex>& lock);
    OutsideLock(const OutsideLock&) = delete;
    OutsideLock& operator=(const OutsideLock&) = delete;
    ~OutsideLock();

   private:
    Backend& backend_;
    std::unique_lock<std::mutex>& lock_;
  };

  std::mutex& mutex() { return mutex_; }

  // All of the following expect the caller to hold mutex().
  libusb_context* context();  // opens it if needed; null if libusb cannot start
  libusb_context* currentContext() const { return context_; }
  // Takes in pending arrivals and departures (handles libusb events without
  // blocking first). Releases and retakes the lock around libusb's event
  // handling.
  void sync(std::unique_lock<std::mutex>& lock);
  // The record of an attachment, or null once it has been forgotten.
  Service* service(core::ServiceKey entryID);
  // The record of the attachment a caller's service object stands for.
  Service* serviceOfObject(io_object_t object);
  core::ObjectTable& objects() { return objects_; }
  io_iterator_t addRegistration(core::Registration registration);
  // Forgets a departed service that nothing refers to any more.
  void collect(core::ServiceKey entryID);
  // Service records kept now (present and departed).
  std::size_t serviceRecords() const { return services_.size(); }
  // Says on standard error, once per device node, why it could not be opened.
  void reportOpenFailure(const Service& service, int libusbError);
  bool hasHotplug() const { return hasHotplug_; }
  // A run loop's wait for libusb's next event, the lock let go meanwhile.
  // Whatever another thread takes in while it waits wakes it: an event that
  // thread handled is not handled again by the wait, so the delivery it
  // brought would otherwise wait for the next USB event.
  void waitForEvents(std::unique_lock<std::mutex>& lock, timeval timeout);
  std::function<void()> beforeWait;  // setBeforeRunLoopWait
  // Closes the context once nothing handed out is left and no thread is
  // inside libusb (else the last one to leave closes it).
  void closeIfUnused();

  std::size_t liveHandles() const { return objects_.liveHandles(); }

 private:
  friend class core::NoDestructor<Backend>;
  Backend() = default;
  ~Backend() = delete;  // lives until the process ends (see above)
  bool open();
  void close();
  void arrive(libusb_device* device);
  void depart(libusb_device* device);
  void rescan(bool departures);
  core::Registrations::Matches serviceMatches() const;
  // Whether the host may have announced an arrival or departure since the
  // last look (always true where this cannot be told).
  bool eventsAnnounced();
  static int LIBUSB_CALL onHotplug(libusb_context*, libusb_device* device,
                                   libusb_hotplug_event event, void* self);

  std::mutex mutex_;
  libusb_context* context_ = nullptr;
  int threadsInside_ = 0;    // in libusb without the lock (OutsideLock)
  int runLoopsWaiting_ = 0;  // in waitForEvents
  // A wake was sent to the waiting run loops and none has woken since: any
  // thread that handles libusb's events (and may have taken the wake in
  // their place) sends it again.
  bool wakeOwed_ = false;
  bool hasHotplug_ = false;
  libusb_hotplug_callback_handle hotplugHandle_{};
  int announcements_ = -1;  // Linux: a socket that hears the device manager's events
  // When the last announcement was heard, as Clock's count (set when the
  // backend opens: the first polls handle events too).
  std::atomic<Clock::rep> lastAnnouncement_{0};
  static constexpr std::chrono::seconds kAnnouncementSettle{1};
  std::mutex queueMutex_;                               // the hotplug queue only
  std::vector<std::pair<libusb_device*, bool>> queue_;  // device (referenced), arrived
  std::uint64_t nextSequence_ = 1;                      // of arrivals and departures taken in
  std::set<std::string> reportedNodes_;
  bool reportedInit_ = false;
  std::uint64_t nextEntryID_ = 0x100000001ULL;
  std::map<core::ServiceKey, Service> services_;  // by entry ID, in order of arrival
  core::ObjectTable objects_;
};

bool matches(const MatchingDictionary& criteria, const Service& service);

}  // namespace host::libusb_backend
