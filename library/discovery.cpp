// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Discovery: queryDevices rebuilds the board table by searching the products
// in their fixed order. Each search is a series of passes; a pass makes a
// first-match registration and records the first board it yields that is not
// yet in the table. The notification port is never attached to a run loop:
// the handlers run only when discovery and the request calls call them.
//
// A host that cannot be asked (no notification port, a first-match or a
// board's terminate registration refused) is a failure of its own,
// ORM_HOST_FAILED: it must not pass for a bus without boards.
#include <optional>

#include "common/board_models.h"
#include "common/vendor_id.h"
#include "host/host_handles.h"
#include "library/device_table.h"

namespace ormlink {
namespace {

constexpr SInt32 kVendorID = ORM_VENDOR_ID;

// A board that a registration yielded, with what recording it needs.
struct FoundBoard {
  host::DeviceRef device;
  UInt16 address = 0;
  UInt8 bus = 0;
  std::uint64_t entryID = 0;
  host::DeviceLocation location;
};

// Obtains the service's device interface, identity and address. Nothing when
// any step fails (the board may be leaving); the service is given back.
std::optional<FoundBoard> examineBoard(host::ObjectRef service) {
  FoundBoard board;
  if (host::registryEntryID(service.get(), &board.entryID) != host::kIOReturnSuccess) {
    return std::nullopt;
  }
  host::PlugInInterface* rawPlugIn = nullptr;
  SInt32 score = 0;
  const host::IOReturn created =
      host::createPlugInInterfaceForService(service.get(), &rawPlugIn, &score);
  service.reset();
  if (created != host::kIOReturnSuccess || rawPlugIn == nullptr) return std::nullopt;
  host::PlugInRef plugIn(rawPlugIn);

  host::DeviceInterface* rawDevice = nullptr;
  const host::IOReturn queried = host::queryDeviceInterface(plugIn.get(), &rawDevice);
  plugIn.reset();
  if (queried != host::kIOReturnSuccess || rawDevice == nullptr) return std::nullopt;
  board.device.reset(rawDevice);

  if (host::getDeviceAddress(board.device.get(), &board.address) != host::kIOReturnSuccess ||
      host::getDeviceBusNumber(board.device.get(), &board.bus) != host::kIOReturnSuccess ||
      host::getDeviceLocation(board.device.get(), &board.location) != host::kIOReturnSuccess) {
    return std::nullopt;
  }
  return board;
}

// True when a board of this identity (bus and address) is in the table,
// departed entries included.
bool isRecorded(UInt8 bus, UInt16 address) {
  for (UInt8 i = 0; i < gNumDevices; ++i) {
    if (deviceList[i].bus == bus && deviceList[i].addr == address) return true;
  }
  return false;
}

// Gives back what the entry holds and clears its handles.
void releaseEntry(DEVICE& entry) {
  if (entry.interface != nullptr) host::deviceRelease(entry.interface);
  if (entry.removedIter != 0) host::objectRelease(entry.removedIter);
  entry.interface = nullptr;
  entry.removedIter = 0;
}

// Gives back the host objects of the previous discovery.
void releasePreviousDiscovery() {
  for (DEVICE& entry : deviceList) releaseEntry(entry);
  if (gAddIter != 0) host::objectRelease(gAddIter);
  gAddIter = 0;
  if (gNotifyPort != nullptr) host::notificationPortDestroy(gNotifyPort);
  gNotifyPort = nullptr;
  runLoopSource = nullptr;
  if (ioPort != 0) host::releaseMasterPort(ioPort);
  ioPort = 0;
}

enum class PassResult { recorded, nothingNew, boardLeft, hostFailed };

// One pass for the product the dictionary names.
PassResult makePass(const host::MatchingDictionary& dictionary, UInt16 productID) {
  gDevFound = false;
  if (gAddIter != 0) host::objectRelease(gAddIter);
  gAddIter = 0;
  if (host::addMatchingNotification(gNotifyPort, host::kIOFirstMatchNotification, dictionary,
                                    devAdded, nullptr, &gAddIter) != host::kIOReturnSuccess ||
      gAddIter == 0) {
    return PassResult::hostFailed;
  }
  devAdded(nullptr, gAddIter);
  if (!gDevFound) return PassResult::nothingNew;

  DEVICE& entry = deviceList[gNumDevices];
  entry.prodID = productID;
  const host::IOReturn registered =
      host::addMatchingNotification(gNotifyPort, host::kIOTerminatedNotification, dictionary,
                                    devRemoved, nullptr, &entry.removedIter);
  devRemoved(nullptr, entry.removedIter);

  // A refused registration is the host's failure, not the board's: the
  // board's departure could never be seen, and passing it over would report
  // it as gone (or a bus without boards when every one is refused).
  if (registered != host::kIOReturnSuccess || entry.removedIter == 0) {
    releaseEntry(entry);
    entry.prodID = 0;
    entry.addr = 0;
    return PassResult::hostFailed;
  }
  // A board that left before its terminate registration is reported on no
  // iterator; its interface tells (every operation then fails).
  UInt16 address = 0;
  if (host::getDeviceAddress(entry.interface, &address) != host::kIOReturnSuccess) {
    releaseEntry(entry);
    entry.prodID = 0;
    entry.addr = 0;
    return PassResult::boardLeft;
  }

  ++gNumDevices;
  entry.connected = true;
  queryDeviceInfo(static_cast<SInt8>(gNumDevices - 1), nullptr, 0, nullptr, &entry.DIOBytes,
                  &entry.counters);
  return PassResult::recorded;
}

}  // namespace
}  // namespace ormlink

using namespace ormlink;

extern "C" SInt8 queryDevices(void) {
  gNumDevices = 0;
  releasePreviousDiscovery();

  if (host::masterPort(&ioPort) != host::kIOReturnSuccess || ioPort == 0) {
    ioPort = 0;
    return ORM_NO_MASTER_PORT;
  }
  const std::unique_ptr<host::MatchingDictionary> dictionary =
      host::serviceMatching(host::kIOUSBDeviceClassName);
  if (!dictionary) return ORM_NO_DICTIONARY;
  dictionary->setNumber(host::kUSBVendorID, kVendorID);

  gNotifyPort = host::notificationPortCreate(ioPort);
  if (gNotifyPort != nullptr) runLoopSource = host::notificationPortGetRunLoopSource(gNotifyPort);
  for (DEVICE& entry : deviceList) entry.addr = 0;
  if (gNotifyPort == nullptr) return ORM_HOST_FAILED;  // nothing could be asked

  // Boards that leave while being recorded are passed over; bounding how
  // many keeps a board that keeps coming and going from stalling discovery.
  unsigned departuresTolerated = kTableSize;
  for (const UInt16 productID : models::searchOrder()) {
    dictionary->setNumber(host::kUSBProductID, productID);
    for (;;) {
      const PassResult result = makePass(*dictionary, productID);
      if (result == PassResult::hostFailed) {
        // The boards of this product could not be searched for or watched:
        // a partial table would hide them. The table is emptied, as on every
        // failure.
        gNumDevices = 0;
        releasePreviousDiscovery();
        return ORM_HOST_FAILED;
      }
      if (result == PassResult::nothingNew) break;
      if (result == PassResult::boardLeft) {
        if (departuresTolerated == 0) break;  // spent for the whole discovery
        --departuresTolerated;
      }
      if (gNumDevices == kMaxBoards) return static_cast<SInt8>(kMaxBoards);
    }
  }
  return static_cast<SInt8>(gNumDevices);
}

// Records, of the boards the iterator yields, the one plugged first in
// location order (bus, then hub ports) that is not recorded yet: the same
// wiring gives the same indices whatever order the host yields the boards in.
extern "C" void devAdded(void* /*refCon*/, io_iterator_t iterator) {
  if (gNumDevices >= kMaxBoards) return;  // the table is full
  std::optional<FoundBoard> first;
  while (const io_service_t service = host::iteratorNext(iterator)) {
    std::optional<FoundBoard> board = examineBoard(host::ObjectRef(service));
    if (!board || isRecorded(board->bus, board->address)) continue;
    if (!first || board->location < first->location) first = std::move(board);
  }
  if (!first) return;

  DEVICE& entry = deviceList[gNumDevices];
  releaseEntry(entry);  // whatever an earlier discovery left in the free entry
  entry.addr = first->address;
  entry.bus = first->bus;
  entry.entryID = first->entryID;
  entry.location = first->location;
  entry.serial.reset();
  entry.interface = first->device.release();
  gDevFound = true;
}
