// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The libusb backend against emulated boards: unmodified libusb in this
// process, the boards answered by the emulator's ioctl handlers.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "host/emu/usb_emulator.h"
#include "host/libusb/libusb_host.h"
#include "host/usb_host.h"
#include "memory_board.h"

namespace {

using namespace host;

constexpr UInt16 kVendor = 0x1234;
constexpr UInt16 kOtherVendor = 0x4321;

class LibusbBackend : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(masterPort(&port_), kIOReturnSuccess); }

  void TearDown() override {
    for (DeviceInterface* device : devices_) deviceRelease(device);
    for (io_object_t object : objects_) objectRelease(object);
    if (notify_ != nullptr) notificationPortDestroy(notify_);
    releaseMasterPort(port_);
    // Everything handed out came back: the libusb context is closed before
    // the testbed goes.
    EXPECT_EQ(libusb_backend::liveHandles(), 0u);
  }

  emu::BoardId plug(UInt16 vendor, UInt16 product) {
    return emulator_.plug(std::make_unique<testboards::MemoryBoard>(vendor, product));
  }

  NotificationPort* notifyPort() {
    if (notify_ == nullptr) notify_ = notificationPortCreate(port_);
    return notify_;
  }

  io_iterator_t registerFor(const char* type, UInt16 vendor, UInt16 product,
                            IOServiceMatchingCallback callback = nullptr, void* refCon = nullptr) {
    std::unique_ptr<MatchingDictionary> criteria = serviceMatching(kIOUSBDeviceClassName);
    criteria->setNumber(kUSBVendorID, vendor);
    criteria->setNumber(kUSBProductID, product);
    io_iterator_t iterator = 0;
    EXPECT_EQ(addMatchingNotification(notifyPort(), type, *criteria, callback, refCon, &iterator),
              kIOReturnSuccess);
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

  DeviceInterface* deviceFor(io_service_t service) {
    PlugInInterface* plugIn = nullptr;
    SInt32 score = 0;
    EXPECT_EQ(createPlugInInterfaceForService(service, &plugIn, &score), kIOReturnSuccess);
    DeviceInterface* device = nullptr;
    EXPECT_EQ(queryDeviceInterface(plugIn, &device), kIOReturnSuccess);
    destroyPlugInInterface(plugIn);
    devices_.push_back(device);
    return device;
  }

  static IOReturn request(DeviceInterface* device, UInt8 type, UInt8 request, UInt16 value,
                          std::span<std::uint8_t> data, UInt32* done = nullptr) {
    IOUSBDevRequest r{type, request, value, 0, static_cast<UInt16>(data.size()), data.data(), 0};
    const IOReturn status = deviceRequest(device, &r);
    if (done != nullptr) *done = r.wLenDone;
    return status;
  }

  emu::UsbEmulator emulator_;
  MasterPort port_ = 0;
  NotificationPort* notify_ = nullptr;
  std::vector<io_object_t> objects_;
  std::vector<DeviceInterface*> devices_;
};

TEST_F(LibusbBackend, FirstMatchYieldsPresentBoardsOfItsVendorAndProductOnly) {
  const emu::BoardId wanted = plug(kVendor, 0x0001);
  plug(kVendor, 0x0002);
  plug(kOtherVendor, 0x0001);

  const std::vector<io_service_t> found =
      drain(registerFor(kIOFirstMatchNotification, kVendor, 0x0001));
  ASSERT_EQ(found.size(), 1u);
  DeviceInterface* device = deviceFor(found[0]);
  UInt16 vendor = 0, product = 0, address = 0;
  UInt8 bus = 0, configurations = 0;
  EXPECT_EQ(getDeviceVendor(device, &vendor), kIOReturnSuccess);
  EXPECT_EQ(getDeviceProduct(device, &product), kIOReturnSuccess);
  EXPECT_EQ(getDeviceAddress(device, &address), kIOReturnSuccess);
  EXPECT_EQ(getDeviceBusNumber(device, &bus), kIOReturnSuccess);
  EXPECT_EQ(getNumberOfConfigurations(device, &configurations), kIOReturnSuccess);
  EXPECT_EQ(vendor, kVendor);
  EXPECT_EQ(product, 0x0001);
  EXPECT_EQ(address, emulator_.address(wanted));
  EXPECT_EQ(bus, emulator_.busNumber(wanted));
  EXPECT_EQ(configurations, 1);
  const ConfigurationDescriptor* config = nullptr;
  ASSERT_EQ(getConfigurationDescriptorPtr(device, 0, &config), kIOReturnSuccess);
  EXPECT_EQ(config->bConfigurationValue, 1);
  EXPECT_EQ(getConfigurationDescriptorPtr(device, 1, &config), kIOReturnBadArgument);
}

TEST_F(LibusbBackend, RequestsWorkWithoutOpeningAndReportStallsAndLength) {
  const emu::BoardId board = plug(kVendor, 0x0001);
  DeviceInterface* device = deviceFor(drain(registerFor(kIOFirstMatchNotification, kVendor, 1))[0]);

  std::array<std::uint8_t, 5> written{1, 2, 3, 4, 5};
  std::array<std::uint8_t, 5> read{};
  UInt32 done = 0;
  EXPECT_EQ(request(device, 0x40, 0xA0, 0x10, written, &done), kIOReturnSuccess);
  EXPECT_EQ(done, 5u);
  EXPECT_EQ(request(device, 0xC0, 0xA0, 0x10, read, &done), kIOReturnSuccess);
  EXPECT_EQ(done, 5u);
  EXPECT_EQ(read, written);
  EXPECT_EQ(request(device, 0x40, 0x55, 0, {}), kIOUSBPipeStalled);
  std::vector<std::uint8_t> tooLong(4097);
  EXPECT_EQ(request(device, 0x40, 0xA0, 0, tooLong), kIOReturnBadArgument);  // never sent

  const std::vector<emu::RequestRecord> log = emulator_.requests(board);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].setup.wValue, 0x10);
  EXPECT_EQ(log[0].data, std::vector<std::uint8_t>(written.begin(), written.end()));
  EXPECT_TRUE(log[2].stalled);
}

TEST_F(LibusbBackend, OpenIsExclusiveUntilClosed) {
  plug(kVendor, 0x0001);
  const io_service_t service = drain(registerFor(kIOFirstMatchNotification, kVendor, 1))[0];
  DeviceInterface* first = deviceFor(service);
  DeviceInterface* second = deviceFor(service);

  ASSERT_EQ(deviceOpen(first), kIOReturnSuccess);
  EXPECT_EQ(setConfiguration(first, 1), kIOReturnSuccess);
  EXPECT_EQ(deviceOpen(second), kIOReturnExclusiveAccess);
  EXPECT_EQ(setConfiguration(second, 1), kIOReturnNotOpen);
  EXPECT_EQ(deviceClose(first), kIOReturnSuccess);
  EXPECT_EQ(deviceOpen(second), kIOReturnSuccess);
  EXPECT_EQ(deviceClose(second), kIOReturnSuccess);
  EXPECT_EQ(deviceClose(second), kIOReturnNotOpen);
}

TEST_F(LibusbBackend, ABadConfigurationValueIsNotFoundAndTheBoardStaysUsable) {
  const emu::BoardId board = plug(kVendor, 0x0001);
  DeviceInterface* device = deviceFor(drain(registerFor(kIOFirstMatchNotification, kVendor, 1))[0]);
  ASSERT_EQ(deviceOpen(device), kIOReturnSuccess);

  // The node refuses configuration 7: a wrong value, not a departed board.
  EXPECT_EQ(setConfiguration(device, 7), kIOReturnNotFound);
  std::array<std::uint8_t, 1> byte{0x5A};
  EXPECT_EQ(request(device, 0x40, 0xA0, 0x20, byte), kIOReturnSuccess);
  EXPECT_TRUE(emulator_.attached(board));
  EXPECT_EQ(deviceClose(device), kIOReturnSuccess);
}

TEST_F(LibusbBackend, DepartureReachesTerminateIteratorWithoutRunLoop) {
  const emu::BoardId board = plug(kVendor, 0x0001);
  plug(kVendor, 0x0002);
  const io_service_t service = drain(registerFor(kIOFirstMatchNotification, kVendor, 1))[0];
  DeviceInterface* device = deviceFor(service);
  const io_iterator_t gone = registerFor(kIOTerminatedNotification, kVendor, 1);
  const io_iterator_t otherGone = registerFor(kIOTerminatedNotification, kVendor, 2);
  EXPECT_TRUE(drain(gone).empty());

  emulator_.unplug(board);

  const std::vector<io_service_t> departed = drain(gone);
  ASSERT_EQ(departed.size(), 1u);
  std::uint64_t before = 0, after = 0;
  EXPECT_EQ(registryEntryID(service, &before), kIOReturnSuccess);
  EXPECT_EQ(registryEntryID(departed[0], &after), kIOReturnSuccess);
  EXPECT_EQ(before, after);
  EXPECT_TRUE(drain(otherGone).empty());

  std::array<std::uint8_t, 1> byte{};
  UInt16 vendor = 0;
  EXPECT_EQ(request(device, 0xC0, 0xA0, 0, byte), kIOReturnNoDevice);
  EXPECT_EQ(deviceOpen(device), kIOReturnNoDevice);
  EXPECT_EQ(getDeviceVendor(device, &vendor), kIOReturnNoDevice);
  EXPECT_EQ(setConfiguration(device, 1), kIOReturnNoDevice);
}

// The run loop serves a renumeration: the raw board leaves, and comes back
// with another product ID, a new device address and a new entry ID.
struct Watch {
  LibusbBackend* test = nullptr;
  std::vector<io_service_t> left;
  std::vector<io_service_t> arrived;
};

TEST_F(LibusbBackend, RunLoopDeliversRenumerationOneHandlerAtATime) {
  static Watch watch;
  watch = Watch{};
  const io_iterator_t rawGone =
      registerFor(kIOTerminatedNotification, kVendor, 0x0001, [](void*, io_iterator_t it) {
        while (io_service_t s = iteratorNext(it)) watch.left.push_back(s);
      });
  const io_iterator_t programmed = registerFor(
      kIOFirstMatchNotification, kVendor, 0x8001,
      [](void* refCon, io_iterator_t it) {
        while (io_service_t s = iteratorNext(it)) watch.arrived.push_back(s);
        notificationPortDestroy(static_cast<NotificationPort*>(refCon));  // ends the run loop
      },
      notifyPort());
  EXPECT_TRUE(drain(rawGone).empty());
  EXPECT_TRUE(drain(programmed).empty());
  runLoopAddSource(notificationPortGetRunLoopSource(notifyPort()));

  const emu::BoardId board = plug(kVendor, 0x0001);
  const UInt16 rawAddress = emulator_.address(board);
  const std::vector<io_service_t> raw = drain(registerFor(kIOFirstMatchNotification, kVendor, 1));
  ASSERT_EQ(raw.size(), 1u);
  DeviceInterface* device = deviceFor(raw[0]);
  DeviceLocation rawLocation;
  ASSERT_EQ(getDeviceLocation(device, &rawLocation), kIOReturnSuccess);
  ASSERT_EQ(deviceOpen(device), kIOReturnSuccess);
  ASSERT_EQ(request(device, 0x40, 0xB0, 0, {}), kIOReturnSuccess);  // start the firmware
  deviceClose(device);

  runLoopRun();
  notify_ = nullptr;  // destroyed by the handler

  ASSERT_EQ(watch.left.size(), 1u);
  ASSERT_EQ(watch.arrived.size(), 1u);
  objects_.insert(objects_.end(), watch.left.begin(), watch.left.end());
  objects_.insert(objects_.end(), watch.arrived.begin(), watch.arrived.end());
  std::uint64_t rawID = 0, programmedID = 0;
  registryEntryID(raw[0], &rawID);
  registryEntryID(watch.arrived[0], &programmedID);
  EXPECT_NE(rawID, programmedID);
  DeviceInterface* renumerated = deviceFor(watch.arrived[0]);
  UInt16 address = 0;
  EXPECT_EQ(getDeviceAddress(renumerated, &address), kIOReturnSuccess);
  EXPECT_NE(address, rawAddress);
  EXPECT_EQ(emulator_.arrivals(board), 2u);
  // It comes back at its port, as a real board does.
  DeviceLocation location;
  EXPECT_EQ(getDeviceLocation(renumerated, &location), kIOReturnSuccess);
  EXPECT_EQ(location, rawLocation);
  EXPECT_EQ(locationName(location), emulator_.location(board));
}

TEST_F(LibusbBackend, DepartedBoardsAreForgottenOnceNothingRefersToThem) {
  const io_iterator_t gone = registerFor(kIOTerminatedNotification, kVendor, 1);
  const std::size_t before = libusb_backend::serviceRecords();
  for (int cycle = 0; cycle < 50; ++cycle) {
    const emu::BoardId board = plug(kVendor, 0x0001);
    const io_iterator_t found = registerFor(kIOFirstMatchNotification, kVendor, 1);
    const std::vector<io_service_t> present = drain(found);
    ASSERT_EQ(present.size(), 1u);
    DeviceInterface* device = deviceFor(present[0]);
    emulator_.unplug(board);

    // Still referred to: the departed service and its interface stay valid.
    std::vector<io_service_t> departed;
    while (departed.empty()) departed = drain(gone);
    std::uint64_t entryID = 0;
    EXPECT_EQ(registryEntryID(departed[0], &entryID), kIOReturnSuccess);
    UInt16 vendor = 0;
    EXPECT_EQ(getDeviceVendor(device, &vendor), kIOReturnNoDevice);

    // Given back: nothing is kept of it.
    EXPECT_EQ(deviceRelease(device), 0u);
    devices_.pop_back();
    for (io_object_t object : {present[0], departed[0], found}) {
      EXPECT_EQ(objectRelease(object), kIOReturnSuccess);
      std::erase(objects_, object);
    }
    EXPECT_EQ(registryEntryID(departed[0], &entryID), kIOReturnBadArgument);
  }
  EXPECT_EQ(libusb_backend::serviceRecords(), before);
}

TEST_F(LibusbBackend, ANodeOfABoardPresentAtTheOpenIsWaitedForWhileItsRulesRun) {
  // The context opens with the board already there (the library opens one
  // at every discovery): its node is still given the time to become
  // accessible that a board arriving later gets.
  releaseMasterPort(port_);
  const emu::BoardId board = plug(kVendor, 0x0001);
  emulator_.setHabits(board, {.refuseOpen = true});
  ASSERT_EQ(masterPort(&port_), kIOReturnSuccess);
  DeviceInterface* device = deviceFor(drain(registerFor(kIOFirstMatchNotification, kVendor, 1))[0]);

  auto opened = std::async(std::launch::async, [device] { return deviceOpen(device); });
  // The rules run while the open is retried.
  while (emulator_.refusedOpens(board) < 2 &&
         opened.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
  }
  emulator_.setHabits(board, {});
  EXPECT_EQ(opened.get(), kIOReturnSuccess);
  EXPECT_GE(emulator_.refusedOpens(board), 2u);
  EXPECT_EQ(deviceClose(device), kIOReturnSuccess);
}

TEST_F(LibusbBackend, DestroyingThePortFromAnotherThreadEndsTheRunLoop) {
  registerFor(kIOFirstMatchNotification, kVendor, 1, [](void*, io_iterator_t) {});
  RunLoopSource* source = notificationPortGetRunLoopSource(notifyPort());
  std::promise<void> started;
  auto running = std::async(std::launch::async, [&started, source] {
    runLoopAddSource(source);  // the run loop of the thread that runs it
    started.set_value();
    runLoopRun();
  });
  started.get_future().wait();
  notificationPortDestroy(notify_);
  notify_ = nullptr;
  // Only a guard against a hang: the run loop returns once it has no port.
  const bool ended = running.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!ended) plug(kVendor, 0x0002);  // wakes a run loop that missed it, so the test ends
  EXPECT_TRUE(ended);
  running.get();
}

// An arrival another thread takes in while the run loop is about to wait
// (its lock let go, libusb's event handling not yet entered) still wakes the
// run loop: the event it would have waited for has been handled already.
TEST_F(LibusbBackend, ADeliveryQueuedByAnotherThreadWakesTheWaitingRunLoop) {
  struct Arrivals {
    std::atomic<int> count{0};
  } arrivals;
  const io_iterator_t watched = registerFor(
      kIOFirstMatchNotification, kVendor, 0x0003,
      [](void* refCon, io_iterator_t it) {
        while (io_service_t s = iteratorNext(it)) {
          objectRelease(s);
          ++static_cast<Arrivals*>(refCon)->count;
        }
      },
      &arrivals);
  EXPECT_TRUE(drain(watched).empty());  // armed
  // The other thread's own watch, on a port no run loop serves.
  NotificationPort* otherPort = notificationPortCreate(port_);
  std::unique_ptr<MatchingDictionary> criteria = serviceMatching(kIOUSBDeviceClassName);
  criteria->setNumber(kUSBVendorID, kVendor);
  criteria->setNumber(kUSBProductID, 0x0003);
  io_iterator_t seen = 0;
  ASSERT_EQ(addMatchingNotification(otherPort, kIOFirstMatchNotification, *criteria, nullptr,
                                    nullptr, &seen),
            kIOReturnSuccess);
  ASSERT_EQ(iteratorNext(seen), 0u);

  // Once, as the run loop is about to wait: a board arrives and another
  // thread takes it in before the wait begins.
  std::atomic<bool> plugged{false};
  libusb_backend::setBeforeRunLoopWait([&] {
    if (plugged.exchange(true)) return;
    plug(kVendor, 0x0003);
    std::thread([seen] {
      io_service_t service = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while ((service = iteratorNext(seen)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (service != 0) objectRelease(service);
    }).join();
  });
  RunLoopSource* source = notificationPortGetRunLoopSource(notifyPort());
  auto running = std::async(std::launch::async, [source] {
    runLoopAddSource(source);
    runLoopRun();
  });
  // Only a guard against a hang: the delivery comes at once, not with the
  // next USB event.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (arrivals.count == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(arrivals.count, 1);
  libusb_backend::setBeforeRunLoopWait({});
  notificationPortDestroy(notify_);
  notify_ = nullptr;
  if (running.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    plug(kVendor, 0x0004);  // wakes a run loop that missed it, so the test ends
  running.get();
  objectRelease(seen);
  notificationPortDestroy(otherPort);
}

}  // namespace
