// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Plug-ins and the device interface over libusb device handles.
//
// Open: the board is held by claiming its interface 0; usbfs refuses a
// second claimer (another process, or another interface in this one) with
// "busy", which becomes kIOReturnExclusiveAccess. Requests need only a
// handle, not a claim, so they also work on a device that was never opened.
#include <algorithm>
#include <array>
#include <thread>
#include <utility>

#include "host/libusb/backend.h"
#include "host/libusb/error_map.h"
#include "host/libusb/open_retry.h"

namespace host {

using libusb_backend::Backend;
using libusb_backend::ioReturnFromClaim;
using libusb_backend::ioReturnFromLibusb;
using libusb_backend::LibusbDevice;
using libusb_backend::Service;

namespace {

constexpr unsigned kRequestTimeoutMs = 5000;
constexpr int kBoardInterface = 0;

// The device's service if the interface is known and its device is still on
// the bus; else the status to return.
IOReturn present(Backend& backend, const DeviceInterface* device, Service** service) {
  if (!backend.objects().ownsDevice(device)) return kIOReturnBadArgument;
  *service = backend.service(device->service);
  if (*service == nullptr || (*service)->departed) return kIOReturnNoDevice;
  return kIOReturnSuccess;
}

// Closes a handle, its claim let go first, without the state lock.
void closeOutside(Backend& backend, std::unique_lock<std::mutex>& lock,
                  libusb_device_handle* handle, bool claimed) {
  if (handle == nullptr) return;
  Backend::OutsideLock outside(backend, lock);
  if (claimed) libusb_release_interface(handle, kBoardInterface);
  libusb_close(handle);
}

void closeHandle(Backend& backend, std::unique_lock<std::mutex>& lock, LibusbDevice* device) {
  libusb_device_handle* handle = std::exchange(device->handle, nullptr);
  const bool claimed = std::exchange(device->claimed, false);
  device->open = false;
  closeOutside(backend, lock, handle, claimed);
}

// Opens a libusb handle for the device if it has none, waiting out a node
// that is not yet accessible right after arrival. The open and the waits
// run without the lock; the board is looked at again after each. A node
// that cannot be opened in the end is reported once on standard error.
IOReturn ensureHandle(std::unique_lock<std::mutex>& lock, Backend& backend, LibusbDevice* device) {
  while (true) {
    Service* service = nullptr;
    if (IOReturn status = present(backend, device, &service); status != kIOReturnSuccess)
      return status;
    if (device->handle != nullptr) return kIOReturnSuccess;
    libusb_device* usbDevice = libusb_ref_device(service->device);
    const libusb_backend::Clock::time_point arrived = service->arrived;
    libusb_device_handle* handle = nullptr;
    int result = LIBUSB_SUCCESS;
    {
      Backend::OutsideLock outside(backend, lock);
      result = libusb_open(usbDevice, &handle);
      libusb_unref_device(usbDevice);
    }
    // The board may have left meanwhile.
    if (IOReturn status = present(backend, device, &service); status != kIOReturnSuccess) {
      closeOutside(backend, lock, handle, false);
      return status;
    }
    if (result == LIBUSB_SUCCESS) {
      device->handle = handle;
      return kIOReturnSuccess;
    }
    if (!libusb_backend::retryOpen(result, libusb_backend::Clock::now() - arrived)) {
      if (result != LIBUSB_ERROR_NO_DEVICE) backend.reportOpenFailure(*service, result);
      return ioReturnFromLibusb(result);
    }
    lock.unlock();
    std::this_thread::sleep_for(libusb_backend::kAccessRetryInterval);
    lock.lock();
  }
}

// The backend's own members of an interface the object table knows.
LibusbDevice* ours(DeviceInterface* device) {
  return static_cast<LibusbDevice*>(device);
}

}  // namespace

IOReturn createPlugInInterfaceForService(io_service_t service, PlugInInterface** plugIn,
                                         SInt32* score) {
  if (plugIn == nullptr) return kIOReturnBadArgument;
  *plugIn = nullptr;
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  const Service* found = backend.serviceOfObject(service);
  if (found == nullptr) return kIOReturnBadArgument;
  if (found->departed) return kIOReturnNoDevice;
  if (score != nullptr) *score = 0;
  *plugIn = backend.objects().addPlugIn(found->entryID);
  return kIOReturnSuccess;
}

IOReturn queryDeviceInterface(PlugInInterface* plugIn, DeviceInterface** device) {
  if (device == nullptr) return kIOReturnBadArgument;
  *device = nullptr;
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  if (!backend.objects().ownsPlugIn(plugIn)) return kIOReturnBadArgument;
  const Service* found = backend.service(plugIn->service);
  if (found == nullptr || found->departed) return kIOReturnNoDevice;
  *device = backend.objects().addDevice(std::make_unique<LibusbDevice>(plugIn->service));
  return kIOReturnSuccess;
}

void destroyPlugInInterface(PlugInInterface* plugIn) {
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  const std::optional<core::ServiceKey> service = backend.objects().destroyPlugIn(plugIn);
  if (!service) return;
  backend.collect(*service);
  backend.closeIfUnused();
}

UInt32 deviceRelease(DeviceInterface* device) {
  Backend& backend = Backend::get();
  std::unique_lock lock(backend.mutex());
  auto released = backend.objects().releaseDevice(device);
  if (released.freed == nullptr) return released.remaining;
  const core::ServiceKey service = released.freed->service;
  closeHandle(backend, lock, ours(released.freed.get()));
  released.freed.reset();
  backend.collect(service);
  backend.closeIfUnused();
  return 0;
}

IOReturn deviceOpen(DeviceInterface* interface) {
  Backend& backend = Backend::get();
  std::unique_lock lock(backend.mutex());
  Service* service = nullptr;
  if (IOReturn status = present(backend, interface, &service); status != kIOReturnSuccess)
    return status;
  LibusbDevice* device = ours(interface);
  if (device->open) return kIOReturnExclusiveAccess;
  if (IOReturn status = ensureHandle(lock, backend, device); status != kIOReturnSuccess)
    return status;
  int claimed = LIBUSB_SUCCESS;
  {
    Backend::OutsideLock outside(backend, lock);
    claimed = libusb_claim_interface(device->handle, kBoardInterface);
  }
  device->claimed = claimed == LIBUSB_SUCCESS;
  if (IOReturn status = present(backend, interface, &service); status != kIOReturnSuccess) {
    closeHandle(backend, lock, device);  // the board left meanwhile
    return status;
  }
  if (!device->claimed && claimed != LIBUSB_ERROR_NOT_FOUND) {
    // Another client holds the board ("busy"), or it is gone.
    closeHandle(backend, lock, device);
    return libusb_backend::ioReturnFromClaim(claimed);
  }
  // An unconfigured board has no interface to claim: it is opened unclaimed.
  device->open = true;
  return kIOReturnSuccess;
}

IOReturn deviceClose(DeviceInterface* interface) {
  Backend& backend = Backend::get();
  std::unique_lock lock(backend.mutex());
  Service* service = nullptr;
  const IOReturn status = present(backend, interface, &service);
  if (status == kIOReturnBadArgument) return status;
  LibusbDevice* device = ours(interface);
  const bool wasOpen = device->open;
  closeHandle(backend, lock, device);  // also when the board has left: the handle goes
  if (status != kIOReturnSuccess) return status;
  return wasOpen ? kIOReturnSuccess : kIOReturnNotOpen;
}

namespace {

template <class T, class Read>
IOReturn readField(DeviceInterface* device, T* out, Read read) {
  if (out == nullptr) return kIOReturnBadArgument;
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  Service* service = nullptr;
  if (IOReturn status = present(backend, device, &service); status != kIOReturnSuccess)
    return status;
  *out = read(*service);
  return kIOReturnSuccess;
}

}  // namespace

IOReturn getDeviceVendor(DeviceInterface* device, UInt16* vendor) {
  return readField(device, vendor, [](const Service& s) { return s.vendor; });
}

IOReturn getDeviceProduct(DeviceInterface* device, UInt16* product) {
  return readField(device, product, [](const Service& s) { return s.product; });
}

IOReturn getDeviceAddress(DeviceInterface* device, UInt16* address) {
  return readField(device, address, [](const Service& s) { return s.address; });
}

IOReturn getDeviceBusNumber(DeviceInterface* device, UInt8* bus) {
  return readField(device, bus, [](const Service& s) { return s.bus; });
}

IOReturn getDeviceLocation(DeviceInterface* device, DeviceLocation* location) {
  return readField(device, location, [](const Service& s) { return s.location; });
}

IOReturn getDeviceSerialNumber(DeviceInterface* interface, std::string* serial) {
  if (serial == nullptr) return kIOReturnBadArgument;
  Backend& backend = Backend::get();
  std::unique_lock lock(backend.mutex());
  Service* service = nullptr;
  if (IOReturn status = present(backend, interface, &service); status != kIOReturnSuccess)
    return status;
  if (service->serialIndex == 0) service->serial = std::string();
  if (!service->serial) {
    LibusbDevice* device = ours(interface);
    if (IOReturn status = ensureHandle(lock, backend, device); status != kIOReturnSuccess)
      return status;
    const UInt8 index = service->serialIndex;
    std::array<unsigned char, 256> text{};
    int length = 0;
    {
      Backend::OutsideLock outside(backend, lock);
      length = libusb_get_string_descriptor_ascii(device->handle, index, text.data(),
                                                  static_cast<int>(text.size()));
    }
    if (IOReturn status = present(backend, interface, &service); status != kIOReturnSuccess)
      return status;  // the board left meanwhile
    if (length < 0) return ioReturnFromLibusb(length);
    service->serial = std::string(text.begin(), text.begin() + length);
  }
  *serial = *service->serial;
  return kIOReturnSuccess;
}

IOReturn getNumberOfConfigurations(DeviceInterface* device, UInt8* count) {
  return readField(device, count, [](const Service& s) { return s.numConfigurations; });
}

IOReturn getConfigurationDescriptorPtr(DeviceInterface* interface, UInt8 index,
                                       const ConfigurationDescriptor** descriptor) {
  if (descriptor == nullptr) return kIOReturnBadArgument;
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  Service* service = nullptr;
  if (IOReturn status = present(backend, interface, &service); status != kIOReturnSuccess)
    return status;
  LibusbDevice* device = ours(interface);
  if (index >= service->numConfigurations) return kIOReturnBadArgument;
  auto cached = device->configurations.find(index);
  if (cached == device->configurations.end()) {
    libusb_config_descriptor* config = nullptr;
    const int result = libusb_get_config_descriptor(service->device, index, &config);
    if (result != LIBUSB_SUCCESS) return ioReturnFromLibusb(result);
    const ConfigurationDescriptor copy{config->bLength,
                                       config->bDescriptorType,
                                       config->wTotalLength,
                                       config->bNumInterfaces,
                                       config->bConfigurationValue,
                                       config->iConfiguration,
                                       config->bmAttributes,
                                       config->MaxPower};
    libusb_free_config_descriptor(config);
    cached = device->configurations.emplace(index, copy).first;
  }
  *descriptor = &cached->second;
  return kIOReturnSuccess;
}

IOReturn setConfiguration(DeviceInterface* interface, UInt8 configurationValue) {
  Backend& backend = Backend::get();
  std::unique_lock lock(backend.mutex());
  Service* service = nullptr;
  if (IOReturn status = present(backend, interface, &service); status != kIOReturnSuccess)
    return status;
  LibusbDevice* device = ours(interface);
  if (!device->open) return kIOReturnNotOpen;
  libusb_device_handle* handle = device->handle;
  const bool wasClaimed = device->claimed;
  bool changed = false;
  int result = LIBUSB_SUCCESS;
  int reclaimed = LIBUSB_SUCCESS;
  {
    Backend::OutsideLock outside(backend, lock);
    int active = -1;
    result = libusb_get_configuration(handle, &active);
    if (result == LIBUSB_SUCCESS && active != configurationValue) {
      // Linux refuses to change the configuration while an interface is
      // claimed: the claim is let go for the change and taken again.
      if (wasClaimed) libusb_release_interface(handle, kBoardInterface);
      result = libusb_set_configuration(handle, configurationValue);
      reclaimed = libusb_claim_interface(handle, kBoardInterface);
      changed = true;
    }
  }
  if (changed) device->claimed = reclaimed == LIBUSB_SUCCESS;
  if (IOReturn status = present(backend, interface, &service); status != kIOReturnSuccess)
    return status;  // the board left meanwhile
  if (result != LIBUSB_SUCCESS) return ioReturnFromLibusb(result);
  if (changed && !device->claimed && reclaimed != LIBUSB_ERROR_NOT_FOUND)
    return libusb_backend::ioReturnFromClaim(reclaimed);
  return kIOReturnSuccess;
}

IOReturn deviceRequest(DeviceInterface* interface, IOUSBDevRequest* request) {
  if (request != nullptr) request->wLenDone = 0;  // until something is done
  Backend& backend = Backend::get();
  std::unique_lock lock(backend.mutex());
  Service* service = nullptr;
  if (IOReturn status = present(backend, interface, &service); status != kIOReturnSuccess)
    return status;
  LibusbDevice* device = ours(interface);
  if (request == nullptr || (request->wLength > 0 && request->pData == nullptr))
    return kIOReturnBadArgument;
  if (IOReturn status = ensureHandle(lock, backend, device); status != kIOReturnSuccess)
    return status;
  libusb_device_handle* handle = device->handle;
  // The transfer runs without the state lock: it may take up to its timeout.
  // The handle stays valid: only this interface's own calls close it, and
  // they are not made concurrently (host/usb_host.h).
  int result = 0;
  {
    Backend::OutsideLock outside(backend, lock);
    result = libusb_control_transfer(
        handle, request->bmRequestType, request->bRequest, request->wValue, request->wIndex,
        static_cast<unsigned char*>(request->pData), request->wLength, kRequestTimeoutMs);
  }
  if (result < 0) return ioReturnFromLibusb(result);
  request->wLenDone = static_cast<UInt32>(result);
  return kIOReturnSuccess;
}

}  // namespace host
