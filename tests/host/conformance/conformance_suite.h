/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// What host/usb_host.h promises, checked the same way against every backend.
// A backend's test program includes this once and instantiates the suite
// with its adapter, which says how a board is plugged and unplugged and how
// to wait until the backend has taken in a change:
//
//   struct Adapter {
//     using Board = ...;
//     Board plug(UInt16 vendor, UInt16 product);  // a MemoryBoard
//     // The same at a place of the bus, with a serial number ("": none).
//     Board plugAt(UInt16 vendor, UInt16 product, const DeviceLocation& location,
//                  const std::string& serial);
//     void unplug(Board board);
//     // Polls pred until it holds or a hang guard passes; returns pred().
//     bool eventually(const std::function<bool()>& pred);
//     // Host objects handed out and not given back.
//     std::size_t liveHandles();
//   };
//
// Boards are memory boards (tests/host/libusb/memory_board.h).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "host/core/no_destructor.h"
#include "host/usb_host.h"

namespace conformance {

using namespace host;

inline constexpr UInt16 kVendor = 0x1234;
inline constexpr UInt16 kOtherVendor = 0x4321;
inline constexpr UInt8 kOut = 0x40;
inline constexpr UInt8 kIn = 0xC0;
inline constexpr UInt8 kMemory = 0xA0;   // the memory board's read/write request
inline constexpr UInt8 kUnknown = 0x55;  // a request it stalls

// Destroys a notification port once, from whichever thread asks first: a
// handler that has seen enough, or the hang guard.
class PortStopper {
 public:
  explicit PortStopper(NotificationPort* port) : port_(port) {}
  void stop() {
    std::lock_guard lock(mutex_);
    if (port_ == nullptr) return;
    notificationPortDestroy(port_);
    port_ = nullptr;
  }
  bool stopped() {
    std::lock_guard lock(mutex_);
    return port_ == nullptr;
  }

 private:
  std::mutex mutex_;
  NotificationPort* port_;
};

// What the handlers saw, in the order they ran.
struct Delivered {
  std::string tag;
  std::uint64_t entryID;
  std::thread::id thread;
};

struct Log {
  PortStopper* stopper = nullptr;
  std::size_t stopAfter = 0;
  std::vector<Delivered> seen;
  unsigned calls = 0;
};

struct Handler {
  Log* log;
  std::string tag;
};

// Drains the iterator, notes each service's entry ID, and stops the port
// once the log holds what the test waits for.
inline void onNotification(void* refCon, io_iterator_t iterator) {
  auto* handler = static_cast<Handler*>(refCon);
  ++handler->log->calls;
  while (io_service_t service = iteratorNext(iterator)) {
    std::uint64_t entry = 0;
    EXPECT_EQ(registryEntryID(service, &entry), kIOReturnSuccess);
    handler->log->seen.push_back({handler->tag, entry, std::this_thread::get_id()});
    objectRelease(service);
  }
  if (handler->log->seen.size() >= handler->log->stopAfter) handler->log->stopper->stop();
}

template <class Adapter>
class HostConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    handlesBefore_ = adapter_.liveHandles();
    ASSERT_EQ(masterPort(&port_), kIOReturnSuccess);
    ASSERT_NE(port_, 0u);
    notify_ = notificationPortCreate(port_);
    ASSERT_NE(notify_, nullptr);
    stopper_ = std::make_unique<PortStopper>(notify_);
  }

  void TearDown() override {
    for (DeviceInterface* device : devices_) deviceRelease(device);
    for (io_object_t object : objects_) objectRelease(object);
    stopper_->stop();
    releaseMasterPort(port_);
    // Every object handed out came back.
    EXPECT_EQ(adapter_.liveHandles(), handlesBefore_);
  }

  io_iterator_t registerFor(const char* type, UInt16 vendor, UInt16 product,
                            Handler* handler = nullptr) {
    MatchingDictionary criteria(kIOUSBDeviceClassName);
    criteria.setNumber(kUSBVendorID, vendor);
    criteria.setNumber(kUSBProductID, product);
    io_iterator_t iterator = 0;
    EXPECT_EQ(
        addMatchingNotification(notify_, type, criteria,
                                handler == nullptr ? nullptr : onNotification, handler, &iterator),
        kIOReturnSuccess);
    EXPECT_NE(iterator, 0u);
    objects_.push_back(iterator);
    return iterator;
  }

  std::vector<io_service_t> drain(io_iterator_t iterator) {
    std::vector<io_service_t> services;
    while (io_service_t service = iteratorNext(iterator)) {
      services.push_back(service);
      objects_.push_back(service);
    }
    return services;
  }

  static std::uint64_t entryOf(io_service_t service) {
    std::uint64_t entry = 0;
    EXPECT_EQ(registryEntryID(service, &entry), kIOReturnSuccess);
    return entry;
  }

  DeviceInterface* deviceFor(io_service_t service) {
    PlugInInterface* plugIn = nullptr;
    SInt32 score = 0;
    EXPECT_EQ(createPlugInInterfaceForService(service, &plugIn, &score), kIOReturnSuccess);
    DeviceInterface* device = nullptr;
    EXPECT_EQ(queryDeviceInterface(plugIn, &device), kIOReturnSuccess);
    destroyPlugInInterface(plugIn);
    if (device != nullptr) devices_.push_back(device);
    return device;
  }

  // A present board's service, from a first-match iterator of its own.
  io_service_t serviceOf(UInt16 product) {
    const auto services = drain(registerFor(kIOFirstMatchNotification, kVendor, product));
    EXPECT_EQ(services.size(), 1u);
    return services.empty() ? 0 : services.front();
  }

  // Adds the port's source to this thread's run loop and runs it until a
  // handler stops the port. Returns false if only the hang guard did.
  bool serve(Log& log, std::size_t stopAfter) {
    log.stopper = stopper_.get();
    log.stopAfter = stopAfter;
    runLoopAddSource(notificationPortGetRunLoopSource(notify_));
    return runGuarded();
  }

  // Runs this thread's run loop, with a guard that destroys the port from
  // another thread should it not return. Returns false if the guard fired.
  bool runGuarded() {
    std::mutex mutex;
    std::condition_variable cv;
    bool returned = false;
    bool guardFired = false;
    std::thread guard([&] {
      std::unique_lock lock(mutex);
      if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return returned; })) {
        guardFired = true;
        lock.unlock();
        stopper_->stop();
      }
    });
    runLoopRun();
    {
      std::lock_guard lock(mutex);
      returned = true;
    }
    cv.notify_all();
    guard.join();
    return !guardFired;
  }

  // Waits until a polled terminate iterator yields the departed services.
  std::vector<io_service_t> departures(io_iterator_t terminate, std::size_t count) {
    std::vector<io_service_t> gone;
    adapter_.eventually([&] {
      for (auto more = drain(terminate); !more.empty(); more = drain(terminate))
        gone.insert(gone.end(), more.begin(), more.end());
      return gone.size() >= count;
    });
    return gone;
  }

  static IOReturn request(DeviceInterface* device, UInt8 type, UInt8 code, UInt16 value,
                          std::span<std::uint8_t> data, UInt32* done) {
    IOUSBDevRequest r{type, code, value, 0, static_cast<UInt16>(data.size()), data.data(), 0xBEEF};
    const IOReturn status = deviceRequest(device, &r);
    *done = r.wLenDone;
    return status;
  }

  Adapter adapter_;
  MasterPort port_ = 0;
  NotificationPort* notify_ = nullptr;
  std::unique_ptr<PortStopper> stopper_;
  std::vector<io_object_t> objects_;
  std::vector<DeviceInterface*> devices_;
  std::size_t handlesBefore_ = 0;
};

TYPED_TEST_SUITE_P(HostConformance);

TYPED_TEST_P(HostConformance, FirstMatchStartsWithThePresentMatchingBoardsOnly) {
  this->adapter_.plug(kVendor, 0x0001);
  this->adapter_.plug(kVendor, 0x0002);
  this->adapter_.plug(kOtherVendor, 0x0001);
  this->adapter_.plug(kVendor, 0x0001);

  const auto found = this->drain(this->registerFor(kIOFirstMatchNotification, kVendor, 0x0001));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NE(this->entryOf(found[0]), this->entryOf(found[1]));
  for (io_service_t service : found) {
    DeviceInterface* device = this->deviceFor(service);
    ASSERT_NE(device, nullptr);
    UInt16 vendor = 0, product = 0;
    EXPECT_EQ(getDeviceVendor(device, &vendor), kIOReturnSuccess);
    EXPECT_EQ(getDeviceProduct(device, &product), kIOReturnSuccess);
    EXPECT_EQ(vendor, kVendor);
    EXPECT_EQ(product, 0x0001);
  }
  // A terminate iterator starts empty: it yields only later departures.
  EXPECT_TRUE(this->drain(this->registerFor(kIOTerminatedNotification, kVendor, 0x0001)).empty());
}

TYPED_TEST_P(HostConformance, HandlersRunInTheOrderTheEventsHappened) {
  // The terminate registration is made first; its departure must still wait
  // for an arrival that happened earlier, and go first when it came first.
  struct Case {
    const char* what;
    bool arrivalFirst;
  };
  for (const Case& c :
       {Case{"arrival, then departure", true}, Case{"departure, then arrival", false}}) {
    SCOPED_TRACE(c.what);
    if (this->stopper_->stopped()) {
      this->notify_ = notificationPortCreate(this->port_);
      ASSERT_NE(this->notify_, nullptr);
      this->stopper_ = std::make_unique<PortStopper>(this->notify_);
    }
    const UInt16 leaving = c.arrivalFirst ? 0x0010 : 0x0020;
    const UInt16 arriving = static_cast<UInt16>(leaving + 1);
    const auto board = this->adapter_.plug(kVendor, leaving);
    const std::uint64_t leavingEntry = this->entryOf(this->serviceOf(leaving));
    Log log;
    Handler departed{&log, "departed"};
    Handler arrived{&log, "arrived"};
    this->drain(this->registerFor(kIOTerminatedNotification, kVendor, leaving, &departed));
    this->drain(this->registerFor(kIOFirstMatchNotification, kVendor, arriving, &arrived));
    if (c.arrivalFirst) {
      this->adapter_.plug(kVendor, arriving);
      this->adapter_.unplug(board);
    } else {
      this->adapter_.unplug(board);
      this->adapter_.plug(kVendor, arriving);
    }
    ASSERT_TRUE(this->serve(log, 2));
    ASSERT_EQ(log.seen.size(), 2u);
    const std::size_t departure = c.arrivalFirst ? 1 : 0;
    EXPECT_EQ(log.seen[departure].tag, "departed");
    EXPECT_EQ(log.seen[departure].entryID, leavingEntry);
    EXPECT_EQ(log.seen[1 - departure].tag, "arrived");
    for (const Delivered& d : log.seen) EXPECT_EQ(d.thread, std::this_thread::get_id());
  }
}

TYPED_TEST_P(HostConformance, AHandlerWaitsUntilItsIteratorHasBeenDrained) {
  Log log;
  Handler undrained{&log, "undrained"};
  Handler drained{&log, "drained"};
  this->registerFor(kIOFirstMatchNotification, kVendor, 0x0001, &undrained);  // never drained
  this->drain(this->registerFor(kIOFirstMatchNotification, kVendor, 0x0001, &drained));
  this->adapter_.plug(kVendor, 0x0001);
  ASSERT_TRUE(this->serve(log, 1));
  ASSERT_EQ(log.seen.size(), 1u);
  EXPECT_EQ(log.seen[0].tag, "drained");
  EXPECT_EQ(log.calls, 1u);
}

TYPED_TEST_P(HostConformance, ARunLoopServesOnlyTheSourcesAddedOnItsThread) {
  Log log;
  Handler handler{&log, "arrived"};
  log.stopper = this->stopper_.get();
  log.stopAfter = 1;
  this->drain(this->registerFor(kIOFirstMatchNotification, kVendor, 0x0001, &handler));
  std::thread([this] { runLoopAddSource(notificationPortGetRunLoopSource(this->notify_)); }).join();
  this->adapter_.plug(kVendor, 0x0001);
  // This thread's run loop has no source: it returns at once, calling nothing.
  EXPECT_TRUE(this->runGuarded());
  EXPECT_EQ(log.calls, 0u);
}

TYPED_TEST_P(HostConformance, ATerminateIteratorYieldsDeparturesWithoutARunLoop) {
  const auto board = this->adapter_.plug(kVendor, 0x0001);
  const std::uint64_t entry = this->entryOf(this->serviceOf(0x0001));
  const io_iterator_t terminate = this->registerFor(kIOTerminatedNotification, kVendor, 0x0001);
  EXPECT_TRUE(this->drain(terminate).empty());
  this->adapter_.unplug(board);
  const auto gone = this->departures(terminate, 1);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(this->entryOf(gone[0]), entry);  // a departed service keeps its identity
  EXPECT_TRUE(this->drain(terminate).empty());
}

TYPED_TEST_P(HostConformance, OpenIsExclusiveUntilClosed) {
  this->adapter_.plug(kVendor, 0x0001);
  const io_service_t service = this->serviceOf(0x0001);
  DeviceInterface* first = this->deviceFor(service);
  DeviceInterface* second = this->deviceFor(service);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(deviceClose(first), kIOReturnNotOpen);
  ASSERT_EQ(deviceOpen(first), kIOReturnSuccess);
  EXPECT_EQ(deviceOpen(second), kIOReturnExclusiveAccess);
  EXPECT_EQ(deviceClose(first), kIOReturnSuccess);
  EXPECT_EQ(deviceOpen(second), kIOReturnSuccess);
  EXPECT_EQ(deviceClose(second), kIOReturnSuccess);
}

TYPED_TEST_P(HostConformance, RequestsReachTheBoardAndReportWhatWasDone) {
  this->adapter_.plug(kVendor, 0x0001);
  DeviceInterface* device = this->deviceFor(this->serviceOf(0x0001));
  ASSERT_NE(device, nullptr);
  std::array<std::uint8_t, 4> written{1, 2, 3, 4};
  std::array<std::uint8_t, 4> read{};
  std::array<std::uint8_t, 2> none{};
  struct Case {
    const char* what;
    UInt8 type;
    UInt8 code;
    std::span<std::uint8_t> data;
    IOReturn status;
    UInt32 done;
  };
  // Sent on a device that is never opened; a failed request did nothing.
  for (const Case& c : {Case{"OUT write", kOut, kMemory, written, kIOReturnSuccess, 4},
                        Case{"IN read back", kIn, kMemory, read, kIOReturnSuccess, 4},
                        Case{"stalled OUT", kOut, kUnknown, none, kIOUSBPipeStalled, 0},
                        Case{"stalled IN", kIn, kUnknown, none, kIOUSBPipeStalled, 0}}) {
    SCOPED_TRACE(c.what);
    UInt32 done = 0;
    EXPECT_EQ(this->request(device, c.type, c.code, 0x10, c.data, &done), c.status);
    EXPECT_EQ(done, c.done);
  }
  EXPECT_EQ(read, written);
  IOUSBDevRequest missingData{kIn, kMemory, 0, 0, 4, nullptr, 0};
  EXPECT_EQ(deviceRequest(device, &missingData), kIOReturnBadArgument);
  EXPECT_EQ(deviceRequest(device, nullptr), kIOReturnBadArgument);
}

TYPED_TEST_P(HostConformance, EveryOperationOnADepartedBoardSaysNoDevice) {
  const auto board = this->adapter_.plug(kVendor, 0x0001);
  const io_service_t service = this->serviceOf(0x0001);
  DeviceInterface* device = this->deviceFor(service);
  ASSERT_NE(device, nullptr);
  PlugInInterface* plugIn = nullptr;
  SInt32 score = 0;
  ASSERT_EQ(createPlugInInterfaceForService(service, &plugIn, &score), kIOReturnSuccess);
  ASSERT_EQ(deviceOpen(device), kIOReturnSuccess);
  const io_iterator_t terminate = this->registerFor(kIOTerminatedNotification, kVendor, 0x0001);
  this->adapter_.unplug(board);
  ASSERT_EQ(this->departures(terminate, 1).size(), 1u);

  UInt16 u16 = 0;
  UInt8 u8 = 0;
  const ConfigurationDescriptor* descriptor = nullptr;
  std::array<std::uint8_t, 2> data{};
  UInt32 done = 0;
  EXPECT_EQ(deviceOpen(device), kIOReturnNoDevice);
  EXPECT_EQ(deviceClose(device), kIOReturnNoDevice);
  EXPECT_EQ(getDeviceVendor(device, &u16), kIOReturnNoDevice);
  EXPECT_EQ(getDeviceProduct(device, &u16), kIOReturnNoDevice);
  EXPECT_EQ(getDeviceAddress(device, &u16), kIOReturnNoDevice);
  EXPECT_EQ(getDeviceBusNumber(device, &u8), kIOReturnNoDevice);
  EXPECT_EQ(getNumberOfConfigurations(device, &u8), kIOReturnNoDevice);
  DeviceLocation location;
  std::string serial;
  EXPECT_EQ(getDeviceLocation(device, &location), kIOReturnNoDevice);
  EXPECT_EQ(getDeviceSerialNumber(device, &serial), kIOReturnNoDevice);
  EXPECT_EQ(getConfigurationDescriptorPtr(device, 0, &descriptor), kIOReturnNoDevice);
  EXPECT_EQ(setConfiguration(device, 1), kIOReturnNoDevice);
  EXPECT_EQ(this->request(device, kIn, kMemory, 0, data, &done), kIOReturnNoDevice);
  EXPECT_EQ(done, 0u);
  // No new plug-in or interface for a board that has left.
  PlugInInterface* late = nullptr;
  EXPECT_EQ(createPlugInInterfaceForService(service, &late, &score), kIOReturnNoDevice);
  EXPECT_EQ(late, nullptr);
  DeviceInterface* lateDevice = nullptr;
  EXPECT_EQ(queryDeviceInterface(plugIn, &lateDevice), kIOReturnNoDevice);
  EXPECT_EQ(lateDevice, nullptr);
  destroyPlugInInterface(plugIn);
}

TYPED_TEST_P(HostConformance, ObjectsAreGivenBackOnceAndInterfacesOutliveTheirPlugIn) {
  this->adapter_.plug(kVendor, 0x0001);
  const io_iterator_t iterator = this->registerFor(kIOFirstMatchNotification, kVendor, 0x0001);
  const io_service_t service = iteratorNext(iterator);
  ASSERT_NE(service, 0u);
  DeviceInterface* device = this->deviceFor(service);  // its plug-in is already gone
  ASSERT_NE(device, nullptr);
  UInt16 vendor = 0;
  EXPECT_EQ(getDeviceVendor(device, &vendor), kIOReturnSuccess);
  EXPECT_EQ(objectRelease(service), kIOReturnSuccess);
  EXPECT_EQ(objectRelease(service), kIOReturnBadArgument);
  EXPECT_EQ(objectRelease(0), kIOReturnBadArgument);
  std::uint64_t entry = 0;
  EXPECT_EQ(registryEntryID(0, &entry), kIOReturnBadArgument);
  EXPECT_EQ(iteratorNext(0), 0u);
  // The interface holds the device, not the caller's service reference.
  EXPECT_EQ(getDeviceVendor(device, &vendor), kIOReturnSuccess);
  EXPECT_EQ(deviceRelease(device), 0u);
  this->devices_.clear();
}

TYPED_TEST_P(HostConformance, RegistrationsRefuseWhatTheyCannotServe) {
  MatchingDictionary criteria(kIOUSBDeviceClassName);
  struct Case {
    const char* what;
    const char* type;
    IOReturn status;
  };
  for (const Case& c : {Case{"unknown type", "IOServiceMatched", kIOReturnUnsupported},
                        Case{"no type", nullptr, kIOReturnBadArgument}}) {
    SCOPED_TRACE(c.what);
    io_iterator_t iterator = 77;
    EXPECT_EQ(addMatchingNotification(this->notify_, c.type, criteria, nullptr, nullptr, &iterator),
              c.status);
    EXPECT_EQ(iterator, 0u);
  }
  EXPECT_EQ(addMatchingNotification(this->notify_, kIOFirstMatchNotification, criteria, nullptr,
                                    nullptr, nullptr),
            kIOReturnBadArgument);
}

TYPED_TEST_P(HostConformance, AServiceIsOneObjectWhoseReferencesAreCounted) {
  this->adapter_.plug(kVendor, 0x0001);
  const io_service_t first =
      iteratorNext(this->registerFor(kIOFirstMatchNotification, kVendor, 0x0001));
  const io_service_t second =
      iteratorNext(this->registerFor(kIOFirstMatchNotification, kVendor, 0x0001));
  ASSERT_NE(first, 0u);
  // Both iterators hand out the one object of the attachment, one reference each.
  EXPECT_EQ(second, first);
  EXPECT_EQ(objectRelease(first), kIOReturnSuccess);
  std::uint64_t entry = 0;
  EXPECT_EQ(registryEntryID(first, &entry), kIOReturnSuccess) << "one reference is left";
  const std::uint64_t attachment = entry;
  DeviceInterface* device = this->deviceFor(first);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(objectRelease(first), kIOReturnSuccess);
  // Given back for good: the object is refused, the interface lives on.
  EXPECT_EQ(registryEntryID(first, &entry), kIOReturnBadArgument);
  PlugInInterface* plugIn = nullptr;
  SInt32 score = 0;
  EXPECT_EQ(createPlugInInterfaceForService(first, &plugIn, &score), kIOReturnBadArgument);
  EXPECT_EQ(plugIn, nullptr);
  EXPECT_EQ(objectRelease(first), kIOReturnBadArgument);
  UInt16 vendor = 0;
  EXPECT_EQ(getDeviceVendor(device, &vendor), kIOReturnSuccess);
  EXPECT_EQ(vendor, kVendor);
  // The attachment gets a new object when it is handed out again.
  const io_service_t again = this->serviceOf(0x0001);
  EXPECT_NE(again, first);
  EXPECT_EQ(this->entryOf(again), attachment);
}

TYPED_TEST_P(HostConformance, PortsAndInterfacesBelongToTheHostThatGaveThem) {
  EXPECT_EQ(notificationPortCreate(0), nullptr);
  MasterPort other = 0;
  ASSERT_EQ(masterPort(&other), kIOReturnSuccess);
  EXPECT_NE(other, this->port_) << "each master port is a port of its own";
  releaseMasterPort(other);
  EXPECT_EQ(notificationPortCreate(other), nullptr) << "a port given back makes nothing";
  EXPECT_EQ(notificationPortGetRunLoopSource(nullptr), nullptr);

  this->adapter_.plug(kVendor, 0x0001);
  const io_service_t service = this->serviceOf(0x0001);
  PlugInInterface* plugIn = nullptr;
  SInt32 score = 0;
  ASSERT_EQ(createPlugInInterfaceForService(service, &plugIn, &score), kIOReturnSuccess);
  DeviceInterface* device = nullptr;
  ASSERT_EQ(queryDeviceInterface(plugIn, &device), kIOReturnSuccess);
  DeviceInterface* twin = nullptr;
  ASSERT_EQ(queryDeviceInterface(plugIn, &twin), kIOReturnSuccess);
  destroyPlugInInterface(plugIn);
  EXPECT_NE(twin, device) << "each query gives an interface of its own";
  // Releasing one leaves the other usable; a released interface is refused.
  EXPECT_EQ(deviceRelease(twin), 0u);
  UInt16 vendor = 0;
  EXPECT_EQ(getDeviceVendor(device, &vendor), kIOReturnSuccess);
  EXPECT_EQ(deviceRelease(device), 0u);
  EXPECT_EQ(deviceRelease(nullptr), 0u);
  EXPECT_EQ(getDeviceVendor(nullptr, &vendor), kIOReturnBadArgument);
}

// What a run loop on another thread saw: the arrivals its handler drained.
struct Arrivals {
  std::mutex mutex;
  std::condition_variable changed;
  unsigned seen = 0;

  static void onArrival(void* refCon, io_iterator_t iterator) {
    auto* self = static_cast<Arrivals*>(refCon);
    unsigned drained = 0;
    while (io_service_t service = iteratorNext(iterator)) {
      objectRelease(service);
      ++drained;
    }
    std::lock_guard lock(self->mutex);
    self->seen += drained;
    self->changed.notify_all();
  }
  bool awaitOne() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [this] { return seen > 0; });
  }
};

// A master port, a notification port and a first-match registration whose
// run loop runs on a thread of its own, waiting for the host's events.
struct RunLoopThread {
  MasterPort master = 0;
  NotificationPort* port = nullptr;
  io_iterator_t iterator = 0;
  Arrivals arrivals;
  std::thread thread;

  bool start(UInt16 product) {
    if (masterPort(&master) != kIOReturnSuccess || master == 0) return false;
    port = notificationPortCreate(master);
    if (port == nullptr) return false;
    MatchingDictionary criteria(kIOUSBDeviceClassName);
    criteria.setNumber(kUSBVendorID, kVendor);
    criteria.setNumber(kUSBProductID, product);
    if (addMatchingNotification(port, kIOFirstMatchNotification, criteria, &Arrivals::onArrival,
                                &arrivals, &iterator) != kIOReturnSuccess)
      return false;
    while (io_service_t service = iteratorNext(iterator)) objectRelease(service);
    thread = std::thread([this] {
      runLoopAddSource(notificationPortGetRunLoopSource(port));
      runLoopRun();
    });
    return true;
  }
  // Gives back everything, the notification port last, from this thread.
  void giveBack() {
    objectRelease(iterator);
    releaseMasterPort(master);
    notificationPortDestroy(port);
  }
};

TYPED_TEST_P(HostConformance, TheLastObjectGivenBackWhileARunLoopWaitsLeavesTheHostWhole) {
  // The fixture's ports go first: each round's objects are then the last
  // ones handed out, and giving them back may close the host's connection
  // while the run loop's thread is still inside it.
  this->stopper_->stop();
  releaseMasterPort(this->port_);
  this->port_ = 0;
  for (UInt16 round = 1; round <= 5; ++round) {
    SCOPED_TRACE(round);
    RunLoopThread runLoop;
    ASSERT_TRUE(runLoop.start(round));
    const auto board = this->adapter_.plug(kVendor, round);
    ASSERT_TRUE(runLoop.arrivals.awaitOne());
    runLoop.giveBack();
    runLoop.thread.join();  // the run loop returns: it has nothing left to serve
    EXPECT_EQ(this->adapter_.liveHandles(), this->handlesBefore_);
    // The host answers as before: a new port finds the board.
    ASSERT_EQ(masterPort(&this->port_), kIOReturnSuccess);
    this->notify_ = notificationPortCreate(this->port_);
    ASSERT_NE(this->notify_, nullptr);
    this->stopper_ = std::make_unique<PortStopper>(this->notify_);
    EXPECT_EQ(this->drain(this->registerFor(kIOFirstMatchNotification, kVendor, round)).size(), 1u);
    for (io_object_t object : this->objects_) objectRelease(object);
    this->objects_.clear();
    this->stopper_->stop();
    releaseMasterPort(this->port_);
    this->port_ = 0;
    this->adapter_.unplug(board);
  }
}

TYPED_TEST_P(HostConformance, AProgramMayEndWhileARunLoopWaits) {
  // Ending the process runs the static destructors while the run loop's
  // thread is still inside the host: nothing it uses may be torn down.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto endWhileWaiting = [this] {
    static host::core::NoDestructor<RunLoopThread> runLoop;  // its thread outlives main
    if (!runLoop->start(0x0001)) std::_Exit(3);
    this->adapter_.plug(kVendor, 0x0001);
    if (!runLoop->arrivals.awaitOne()) std::_Exit(4);
    std::exit(0);
  };
  EXPECT_EXIT(endWhileWaiting(), ::testing::ExitedWithCode(0), "");
}

TYPED_TEST_P(HostConformance, ADeviceSaysWhereItIsPluggedAndItsSerialNumber) {
  struct Case {
    const char* what;
    UInt16 product;
    DeviceLocation location;
    std::string serial;
  };
  for (const Case& c : {Case{"on the root hub", 0x0001, {1, {4}}, "ABC123"},
                        Case{"behind a hub", 0x0002, {1, {2, 3}}, ""},
                        Case{"behind two hubs", 0x0003, {1, {2, 5, 1}}, "0042-x"}}) {
    SCOPED_TRACE(c.what);
    this->adapter_.plugAt(kVendor, c.product, c.location, c.serial);
    DeviceInterface* device = this->deviceFor(this->serviceOf(c.product));
    ASSERT_NE(device, nullptr);
    DeviceLocation location;
    ASSERT_EQ(getDeviceLocation(device, &location), kIOReturnSuccess);
    EXPECT_EQ(locationName(location), locationName(c.location));
    std::string serial = "stale";
    ASSERT_EQ(getDeviceSerialNumber(device, &serial), kIOReturnSuccess);
    EXPECT_EQ(serial, c.serial);
    EXPECT_EQ(getDeviceLocation(device, nullptr), kIOReturnBadArgument);
    EXPECT_EQ(getDeviceSerialNumber(device, nullptr), kIOReturnBadArgument);
  }
}

TYPED_TEST_P(HostConformance, BoardsPluggedWithoutAPlaceEachGetAPortOfTheirOwn) {
  this->adapter_.plug(kVendor, 0x0001);
  this->adapter_.plug(kVendor, 0x0001);
  const auto found = this->drain(this->registerFor(kIOFirstMatchNotification, kVendor, 0x0001));
  ASSERT_EQ(found.size(), 2u);
  std::vector<DeviceLocation> locations;
  for (io_service_t service : found) {
    DeviceInterface* device = this->deviceFor(service);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(getDeviceLocation(device, &locations.emplace_back()), kIOReturnSuccess);
    EXPECT_FALSE(locations.back().ports.empty());
  }
  EXPECT_NE(locations[0], locations[1]);
}

REGISTER_TYPED_TEST_SUITE_P(
    HostConformance, FirstMatchStartsWithThePresentMatchingBoardsOnly,
    HandlersRunInTheOrderTheEventsHappened, AHandlerWaitsUntilItsIteratorHasBeenDrained,
    ARunLoopServesOnlyTheSourcesAddedOnItsThread, ATerminateIteratorYieldsDeparturesWithoutARunLoop,
    OpenIsExclusiveUntilClosed, RequestsReachTheBoardAndReportWhatWasDone,
    EveryOperationOnADepartedBoardSaysNoDevice,
    ObjectsAreGivenBackOnceAndInterfacesOutliveTheirPlugIn, RegistrationsRefuseWhatTheyCannotServe,
    AServiceIsOneObjectWhoseReferencesAreCounted, PortsAndInterfacesBelongToTheHostThatGaveThem,
    TheLastObjectGivenBackWhileARunLoopWaitsLeavesTheHostWhole, AProgramMayEndWhileARunLoopWaits,
    ADeviceSaysWhereItIsPluggedAndItsSerialNumber,
    BoardsPluggedWithoutAPlaceEachGetAPortOfTheirOwn);

}  // namespace conformance
