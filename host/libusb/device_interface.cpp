// Plug-ins and the device interface over libusb device handles.
//
// Open: the board is held by claiming its interface 0; usbfs refuses a
// second claimer (another process, or another interface in this one) with
// "busy", which becomes kIOReturnExclusiveAccess. Requests need only a
// handle, not a claim, so they also work on a device that was never opened.
#include <algorithm>
#include <thread>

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

// Opens a libusb handle for the device if it has none, waiting out a node
// that is not yet accessible right after arrival. The lock is released
// while waiting; the board is looked at again after each wait. A node that
// cannot be opened in the end is reported once on standard error.
IOReturn ensureHandle(std::unique_lock<std::mutex>& lock, Backend& backend, LibusbDevice* device) {
  while (true) {
    Service* service = nullptr;
    if (IOReturn status = present(backend, device, &service); status != kIOReturnSuccess)
      return status;
    if (device->handle != nullptr) return kIOReturnSuccess;
    libusb_device_handle* handle = nullptr;
    const int result = libusb_open(service->device, &handle);
    if (result == LIBUSB_SUCCESS) {
      device->handle = handle;
      return kIOReturnSuccess;
    }
    if (!libusb_backend::retryOpen(result, libusb_backend::Clock::now() - service->arrived)) {
      if (result != LIBUSB_ERROR_NO_DEVICE) backend.reportOpenFailure(*service, result);
      return ioReturnFromLibusb(result);
    }
    lock.unlock();
    std::this_thread::sleep_for(libusb_backend::kAccessRetryInterval);
    lock.lock();
  }
}

void closeHandle(LibusbDevice* device) {
  if (device->handle == nullptr) return;
  if (device->claimed) libusb_release_interface(device->handle, kBoardInterface);
  libusb_close(device->handle);
  device->handle = nullptr;
  device->claimed = false;
  device->open = false;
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
  std::lock_guard lock(backend.mutex());
  auto released = backend.objects().releaseDevice(device);
  if (released.freed == nullptr) return released.remaining;
  closeHandle(ours(released.freed.get()));
  const core::ServiceKey service = released.freed->service;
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
  const int claimed = libusb_claim_interface(device->handle, kBoardInterface);
  if (claimed == LIBUSB_SUCCESS) {
    device->claimed = true;
  } else if (claimed != LIBUSB_ERROR_NOT_FOUND) {
    // Another client holds the board ("busy"), or it is gone.
    closeHandle(device);
    return libusb_backend::ioReturnFromClaim(claimed);
  }
  // An unconfigured board has no interface to claim: it is opened unclaimed.
  device->open = true;
  return kIOReturnSuccess;
}

IOReturn deviceClose(DeviceInterface* interface) {
  Backend& backend = Backend::get();
  std::lock_guard lock(backend.mutex());
  Service* service = nullptr;
  const IOReturn status = present(backend, interface, &service);
  if (status == kIOReturnBadArgument) return status;
  LibusbDevice* device = ours(interface);
  const bool wasOpen = device->open;
  closeHandle(device);  // also when the board has left: the handle goes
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
  std::lock_guard lock(backend.mutex());
  Service* service = nullptr;
  if (IOReturn status = present(backend, interface, &service); status != kIOReturnSuccess)
    return status;
  LibusbDevice* device = ours(interface);
  if (!device->open) return kIOReturnNotOpen;
  int active = -1;
  int result = libusb_get_configuration(device->handle, &active);
  if (result != LIBUSB_SUCCESS) return ioReturnFromLibusb(result);
  if (active == configurationValue) return kIOReturnSuccess;
  // Linux refuses to change the configuration while an interface is
  // claimed: the claim is let go for the change and taken again.
  if (device->claimed) {
    libusb_release_interface(device->handle, kBoardInterface);
    device->claimed = false;
  }
  result = libusb_set_configuration(device->handle, configurationValue);
  const int reclaimed = libusb_claim_interface(device->handle, kBoardInterface);
  device->claimed = reclaimed == LIBUSB_SUCCESS;
  if (result != LIBUSB_SUCCESS) return ioReturnFromLibusb(result);
  if (!device->claimed && reclaimed != LIBUSB_ERROR_NOT_FOUND)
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
  lock.unlock();
  const int result = libusb_control_transfer(
      handle, request->bmRequestType, request->bRequest, request->wValue, request->wIndex,
      static_cast<unsigned char*>(request->pData), request->wLength, kRequestTimeoutMs);
  if (result < 0) return ioReturnFromLibusb(result);
  request->wLenDone = static_cast<UInt32>(result);
  return kIOReturnSuccess;
}

}  // namespace host
