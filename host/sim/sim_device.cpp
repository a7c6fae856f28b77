// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Plug-ins and device interfaces of simulated boards, and the control
// transfers that reach the board models.
#include <algorithm>

#include "host/sim/sim_state.h"

namespace host {

using sim::state;

namespace {

// The one descriptor that getConfigurationDescriptorPtr hands out, and the source of the value
// setConfiguration accepts. wTotalLength 18 is 9 bytes of configuration descriptor plus 9 of
// interface descriptor; MaxPower counts in units of 2 mA, so 50 means 100 mA.
constexpr ConfigurationDescriptor kConfiguration{
    9,     // bLength
    2,     // bDescriptorType: configuration
    18,    // wTotalLength: with one interface of no endpoints but the default pipe
    1,     // bNumInterfaces
    1,     // bConfigurationValue
    0,     // iConfiguration
    0x80,  // bmAttributes: bus powered
    50,    // MaxPower: 100 mA
};

// The device's attachment if the interface is ours and the device is still
// on the bus; else the status to return.
struct Target {
  DeviceInterface* device = nullptr;
  // Points into the bus state, so it may be used only while the mutex is held. Null whenever
  // status is not success.
  sim::Attachment* attachment = nullptr;
  IOReturn status = kIOReturnSuccess;
};

// Expects the mutex held. Ownership is tested before device->service is read, because a pointer
// the object table does not know must not be dereferenced. An interface whose board has left is
// still ours, so it yields kIOReturnNoDevice rather than kIOReturnBadArgument.
Target targetLocked(DeviceInterface* device) {
  auto& s = state();
  if (!s.objects.ownsDevice(device)) return {nullptr, nullptr, kIOReturnBadArgument};
  auto* attachment = s.liveAttachmentLocked(device->service);
  if (attachment == nullptr) return {device, nullptr, kIOReturnNoDevice};
  return {device, attachment, kIOReturnSuccess};
}

// Shared body of the property getters: it locks, resolves the interface, then stores what read
// takes from the attachment. The device is checked before out, so a null out on a departed board
// gives kIOReturnNoDevice. On failure *out is left as it was. read runs under the mutex, which is
// not recursive, so it must not lock again.
template <typename T, typename Read>
IOReturn readProperty(DeviceInterface* device, T* out, Read read) {
  std::lock_guard guard(state().mutex);
  const auto target = targetLocked(device);
  if (target.status != kIOReturnSuccess) return target.status;
  if (out == nullptr) return kIOReturnBadArgument;
  *out = read(*target.attachment);
  return kIOReturnSuccess;
}

}  // namespace

IOReturn getDeviceLocation(DeviceInterface* device, DeviceLocation* location) {
  return readProperty(device, location, [](const sim::Attachment& a) { return a.location; });
}

IOReturn getDeviceSerialNumber(DeviceInterface* device, std::string* serial) {
  return readProperty(device, serial, [](const sim::Attachment& a) { return a.serial; });
}

// The output is cleared before any lookup, so every later failure leaves the caller with a null
// plug-in. The plug-in is made for the service's entry ID, which names one attachment and not the
// board.
IOReturn createPlugInInterfaceForService(io_service_t service, PlugInInterface** plugIn,
                                         SInt32* score) {
  if (plugIn == nullptr) return kIOReturnBadArgument;
  *plugIn = nullptr;
  if (score != nullptr) *score = 0;
  auto& s = state();
  std::lock_guard guard(s.mutex);
  const std::optional<core::ServiceKey> entry = s.objects.serviceOf(service);
  if (!entry) return kIOReturnBadArgument;
  const auto* attachment = s.liveAttachmentLocked(*entry);
  if (attachment == nullptr) return kIOReturnNoDevice;
  if (s.boardLocked(attachment->board).faults.plugInFails) return kIOReturnError;
  *plugIn = s.objects.addPlugIn(*entry);
  return kIOReturnSuccess;
}

// Passes the plug-in's entry ID on to the new interface. Later calls look the attachment up again
// by that ID, so the interface stops working once that attachment leaves the bus, even if the
// board returns under another one.
IOReturn queryDeviceInterface(PlugInInterface* plugIn, DeviceInterface** device) {
  if (device == nullptr) return kIOReturnBadArgument;
  *device = nullptr;
  auto& s = state();
  std::lock_guard guard(s.mutex);
  if (!s.objects.ownsPlugIn(plugIn)) return kIOReturnBadArgument;
  const auto* attachment = s.liveAttachmentLocked(plugIn->service);
  if (attachment == nullptr) return kIOReturnNoDevice;
  if (s.boardLocked(attachment->board).faults.queryInterfaceFails) return kIOReturnUnsupported;
  *device = s.objects.addDevice(std::make_unique<DeviceInterface>(plugIn->service));
  return kIOReturnSuccess;
}

void destroyPlugInInterface(PlugInInterface* plugIn) {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  s.objects.destroyPlugIn(plugIn);
}

UInt32 deviceRelease(DeviceInterface* device) {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  const auto released = s.objects.releaseDevice(device);
  if (released.freed == nullptr) return released.remaining;
  // Uses attachmentLocked, not the live variant, so an attachment that has already left the bus
  // also loses its reference to the freed interface. Here device serves only as a value to
  // compare; the entry ID is read through released.freed.
  if (auto* attachment = s.attachmentLocked(released.freed->service);
      attachment != nullptr && attachment->openedBy == device) {
    attachment->openedBy = nullptr;  // released while open: closed with it
  }
  return 0;
}

// Injected faults come before the real ownership test, so a refusal is used up even if another
// interface holds the board. A second open through the same interface is refused too, since
// openedBy is then already set.
IOReturn deviceOpen(DeviceInterface* device) {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  const auto target = targetLocked(device);
  if (target.status != kIOReturnSuccess) return target.status;
  auto& faults = s.boardLocked(target.attachment->board).faults;
  if (faults.exclusiveRefusals != 0) {
    // With exclusiveRefusals at 2, two calls are refused while the count goes to 1 and then 0, and
    // the third passes on to openStatus. A negative count is never changed, so it refuses for
    // good.
    if (faults.exclusiveRefusals > 0) --faults.exclusiveRefusals;
    return kIOReturnExclusiveAccess;
  }
  if (faults.openStatus != kIOReturnSuccess) return faults.openStatus;
  if (target.attachment->openedBy != nullptr) return kIOReturnExclusiveAccess;
  target.attachment->openedBy = device;
  return kIOReturnSuccess;
}

IOReturn deviceClose(DeviceInterface* device) {
  std::lock_guard guard(state().mutex);
  const auto target = targetLocked(device);
  if (target.status != kIOReturnSuccess) return target.status;
  if (target.attachment->openedBy != device) return kIOReturnNotOpen;
  target.attachment->openedBy = nullptr;
  return kIOReturnSuccess;
}

IOReturn getDeviceVendor(DeviceInterface* device, UInt16* vendor) {
  return readProperty(device, vendor, [](const sim::Attachment& a) { return a.identity.vendorID; });
}

IOReturn getDeviceProduct(DeviceInterface* device, UInt16* product) {
  return readProperty(device, product,
                      [](const sim::Attachment& a) { return a.identity.productID; });
}

IOReturn getDeviceAddress(DeviceInterface* device, UInt16* address) {
  return readProperty(device, address, [](const sim::Attachment& a) { return a.address; });
}

IOReturn getDeviceBusNumber(DeviceInterface* device, UInt8* bus) {
  return readProperty(device, bus, [](const sim::Attachment& a) { return a.busNumber; });
}

IOReturn getNumberOfConfigurations(DeviceInterface* device, UInt8* count) {
  return readProperty(device, count, [](const sim::Attachment& a) {
    // boardLocked relies on the mutex that readProperty already holds. A count of 0 is still
    // reported with success.
    return state().boardLocked(a.board).faults.numConfigurations;
  });
}

IOReturn getConfigurationDescriptorPtr(DeviceInterface* device, UInt8 index,
                                       const ConfigurationDescriptor** descriptor) {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  const auto target = targetLocked(device);
  if (target.status != kIOReturnSuccess) return target.status;
  if (descriptor == nullptr) return kIOReturnBadArgument;
  *descriptor = nullptr;
  const auto& faults = s.boardLocked(target.attachment->board).faults;
  // The status fault wins over a bad index, and the index is checked before the missing-descriptor
  // fault. With numConfigurations at 1, index 0 passes and 1 is refused; with 0, every index is
  // refused.
  if (faults.configDescriptorStatus != kIOReturnSuccess) return faults.configDescriptorStatus;
  if (index >= faults.numConfigurations) return kIOReturnBadArgument;
  if (faults.configDescriptorMissing) return kIOReturnSuccess;
  *descriptor = &kConfiguration;  // the same for every board: it outlives any interface
  return kIOReturnSuccess;
}

IOReturn setConfiguration(DeviceInterface* device, UInt8 configurationValue) {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  const auto target = targetLocked(device);
  if (target.status != kIOReturnSuccess) return target.status;
  if (target.attachment->openedBy != device) return kIOReturnNotOpen;
  const auto& faults = s.boardLocked(target.attachment->board).faults;
  if (faults.setConfigurationStatus != kIOReturnSuccess) return faults.setConfigurationStatus;
  // Value 0 is accepted as well as 1, since in USB it returns a device to the unconfigured state.
  if (configurationValue != 0 && configurationValue != kConfiguration.bConfigurationValue) {
    return kIOReturnBadArgument;
  }
  target.attachment->configuration = configurationValue;
  return kIOReturnSuccess;
}

// Runs one control transfer: the data goes through a staging buffer to the board's model, the
// outcome is logged, and IN bytes are copied back. The mutex is held throughout, the model's
// control() included, so the model must not call back into the bus.
IOReturn deviceRequest(DeviceInterface* device, IOUSBDevRequest* request) {
  if (request != nullptr) request->wLenDone = 0;  // until something is done
  auto& s = state();
  std::lock_guard guard(s.mutex);
  const auto target = targetLocked(device);
  if (target.status != kIOReturnSuccess) return target.status;
  if (request == nullptr) return kIOReturnBadArgument;
  // A null pData is fine for a request without a data stage.
  if (request->wLength > 0 && request->pData == nullptr) return kIOReturnBadArgument;

  const sim::BoardId id = target.attachment->board;
  auto& board = s.boardLocked(id);
  const boards::SetupPacket setup{request->bmRequestType, request->bRequest, request->wValue,
                                  request->wIndex, request->wLength};
  const std::span<std::uint8_t> caller(static_cast<std::uint8_t*>(request->pData),
                                       request->wLength);
  // The model works on this copy, never on the caller's memory. For IN it starts as zeros, and the
  // caller's buffer is written only if the model does not stall.
  std::vector<std::uint8_t> stage(request->wLength, 0);
  if (!setup.isIn()) std::copy(caller.begin(), caller.end(), stage.begin());

  // Counted before the fault lookup, so a request that fails by injection takes a number too. With
  // a fault on 2, the first request reaches the model, the second fails, and the third reaches the
  // model again. Calls refused above are neither counted nor logged.
  const unsigned number = ++board.requestsSent;
  sim::RequestRecord record{setup, {}, kIOReturnSuccess};
  // An injected failure returns before the model sees the request, so it changes nothing on the
  // board; wLenDone stays 0 and an IN record holds no data.
  if (auto fault = board.faults.requestFailures.find(number);
      fault != board.faults.requestFailures.end()) {
    record.status = fault->second;
    if (!setup.isIn()) record.data = stage;
    board.log.push_back(std::move(record));
    return fault->second;
  }

  const auto reply = board.model().control(setup, stage);
  // Caps the model's length at the staging buffer: a reply of 64 to a wLength of 8 gives 8, which
  // keeps the copies below in bounds.
  const std::size_t done = std::min<std::size_t>(reply.length, stage.size());
  if (reply.stall) {
    record.status = kIOUSBPipeStalled;
    if (!setup.isIn()) record.data = stage;
  } else {
    request->wLenDone = static_cast<UInt32>(done);
    if (setup.isIn()) {
      std::copy_n(stage.begin(), done, caller.begin());
      record.data.assign(stage.begin(), stage.begin() + static_cast<std::ptrdiff_t>(done));
    } else {
      // The log keeps all bytes sent, even if the model took fewer; only wLenDone tells how many
      // it took.
      record.data = stage;
    }
  }
  const IOReturn status = record.status;
  board.log.push_back(std::move(record));
  // Comes after logging, so the request that triggers a renumeration is in the log. The caller
  // still gets the transfer's own status, even if the board has just left the bus.
  s.renumerateIfAskedLocked(id);
  return status;
}

}  // namespace host
