// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "library/board_link.h"

#include "common/board_models.h"
#include "common/vendor_id.h"

namespace ormlink {
namespace {

// Finds one board by location or serial number, holds a device interface to it, and tells its
// departure from other request failures. open() must succeed before find(), which registers on the
// notification port. find() keeps the first match and has a terminate iterator ready for its
// model; takeReports() polls that iterator for the stored entry ID. Once departedAfter() has
// dropped the interface, find() can look for the board again.
constexpr SInt32 kVendorID = ORM_VENDOR_ID;

// The port is never run: the handlers are never called.
void notCalled(void* /*refCon*/, io_iterator_t /*iterator*/) {}

// Null when either step fails. The plug-in is freed on return, while the device interface stays
// valid without it.
host::DeviceRef deviceOf(io_service_t service) {
  host::PlugInInterface* rawPlugIn = nullptr;
  SInt32 score = 0;
  if (host::createPlugInInterfaceForService(service, &rawPlugIn, &score) !=
          host::kIOReturnSuccess ||
      rawPlugIn == nullptr) {
    return nullptr;
  }
  host::PlugInRef plugIn(rawPlugIn);
  host::DeviceInterface* rawDevice = nullptr;
  if (host::queryDeviceInterface(plugIn.get(), &rawDevice) != host::kIOReturnSuccess) {
    return nullptr;
  }
  return host::DeviceRef(rawDevice);
}

}  // namespace

// Gives things back in reverse order of acquisition, the iterator before its notification port.
// The checks cover a link whose open() failed or never ran.
BoardLink::~BoardLink() {
  device_.reset();
  if (departures_ != 0) host::objectRelease(departures_);
  if (notifications_ != nullptr) host::notificationPortDestroy(notifications_);
  if (port_ != 0) host::releaseMasterPort(port_);
}

bool BoardLink::open() {
  if (host::masterPort(&port_) != host::kIOReturnSuccess || port_ == 0) return false;
  notifications_ = host::notificationPortCreate(port_);
  return notifications_ != nullptr;
}

bool BoardLink::matches(host::DeviceInterface* device, const host::DeviceLocation& location) const {
  // A location decides alone, without reading the serial number. With no location, name_ must hold
  // a serial, as it is dereferenced below.
  if (name_.location) return location == *name_.location;
  std::string serial;
  return host::getDeviceSerialNumber(device, &serial) == host::kIOReturnSuccess &&
         serial == *name_.serial;
}

bool BoardLink::find() {
  device_.reset();
  const auto criteria = host::serviceMatching(host::kIOUSBDeviceClassName);
  if (!criteria) return false;
  criteria->setNumber(host::kUSBVendorID, kVendorID);
  io_iterator_t rawIterator = 0;
  if (host::addMatchingNotification(notifications_, host::kIOFirstMatchNotification, *criteria,
                                    notCalled, nullptr, &rawIterator) != host::kIOReturnSuccess) {
    return false;
  }
  const host::ObjectRef present(rawIterator);
  while (host::ObjectRef service{host::iteratorNext(present.get())}) {
    // The loop goes on after a hit so that the iterator is drained and each reference given back.
    if (device_) continue;  // the rest are only given back
    std::uint64_t entryID = 0;
    if (host::registryEntryID(service.get(), &entryID) != host::kIOReturnSuccess) continue;
    host::DeviceRef device = deviceOf(service.get());
    UInt16 product = 0;
    host::DeviceLocation location;
    // matches() comes last because it may have to read the serial number from the device; boards
    // of unknown models are spared that.
    if (!device || host::getDeviceProduct(device.get(), &product) != host::kIOReturnSuccess ||
        models::findProgrammed(product) == nullptr ||
        host::getDeviceLocation(device.get(), &location) != host::kIOReturnSuccess ||
        !matches(device.get(), location)) {
      continue;
    }
    device_ = std::move(device);
    entryID_ = entryID;
    productID_ = product;
  }
  if (device_) {
    watchDeparture();
    reportedGone_ = false;
  }
  return device_ != nullptr;
}

// A terminate registration for the board's model, made once the board is
// found: it reports departures that happen from then on.
void BoardLink::watchDeparture() {
  // A registration for the same model is kept: reports still queued from an earlier attachment
  // carry another entry ID, so they don't mark this one gone.
  if (departures_ != 0 && departuresProduct_ == productID_) return;
  if (departures_ != 0) host::objectRelease(departures_);
  departures_ = 0;
  const auto criteria = host::serviceMatching(host::kIOUSBDeviceClassName);
  if (!criteria) return;
  criteria->setNumber(host::kUSBVendorID, kVendorID);
  criteria->setNumber(host::kUSBProductID, productID_);
  host::addMatchingNotification(notifications_, host::kIOTerminatedNotification, *criteria,
                                notCalled, nullptr, &departures_);
  departuresProduct_ = productID_;
}

void BoardLink::takeReports() {
  while (host::ObjectRef report{host::iteratorNext(departures_)}) {
    std::uint64_t reportID = 0;
    if (host::registryEntryID(report.get(), &reportID) == host::kIOReturnSuccess &&
        reportID == entryID_) {
      reportedGone_ = true;
    }
  }
}

bool BoardLink::departedAfter(host::IOReturn failure) {
  // Polled before deciding, so a departure is seen even when the failure was another status, such
  // as a timeout. reportedGone_ also holds what earlier takeReports() calls found.
  takeReports();
  const bool gone = failure == host::kIOReturnNoDevice || reportedGone_;
  if (gone) device_.reset();
  return gone;
}

}  // namespace ormlink
