// Scoped ownership of the host objects the loader takes while it handles one
// board: each is given back when its owner goes out of scope, so no path out
// of a board's handling can leak one.
#pragma once

#include <memory>

#include "host/usb_host.h"

namespace loader {

// A service or iterator object: one reference, given back with objectRelease.
class ServiceObject {
 public:
  explicit ServiceObject(io_object_t object) : object_(object) {}
  ServiceObject(const ServiceObject&) = delete;
  ServiceObject& operator=(const ServiceObject&) = delete;
  ~ServiceObject() { reset(); }

  io_object_t get() const { return object_; }
  void reset() {
    if (object_ != 0) host::objectRelease(object_);
    object_ = 0;
  }

 private:
  io_object_t object_;
};

struct PlugInDestroyer {
  void operator()(host::PlugInInterface* plugIn) const { host::destroyPlugInInterface(plugIn); }
};
using PlugInRef = std::unique_ptr<host::PlugInInterface, PlugInDestroyer>;

struct DeviceInterfaceReleaser {
  void operator()(host::DeviceInterface* device) const { host::deviceRelease(device); }
};
using DeviceInterfaceRef = std::unique_ptr<host::DeviceInterface, DeviceInterfaceReleaser>;

// A device this client has opened: closed when the scope ends. Declared after
// the DeviceInterfaceRef it borrows from, so the close comes before the release.
class OpenedDevice {
 public:
  explicit OpenedDevice(host::DeviceInterface* device) : device_(device) {}
  OpenedDevice(const OpenedDevice&) = delete;
  OpenedDevice& operator=(const OpenedDevice&) = delete;
  ~OpenedDevice() { host::deviceClose(device_); }

 private:
  host::DeviceInterface* device_;
};

}  // namespace loader
