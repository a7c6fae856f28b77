/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// Scoped owners of host objects: each gives its object back when it goes out
// of scope, so no path out of a handler can leak one, unless the object is
// released to a longer-lived owner.
#pragma once

#include <memory>

#include "host/usb_host.h"

namespace host {

// One reference to a host object (a service, an iterator, a departure report),
// given back with objectRelease.
class ObjectRef {
 public:
  explicit ObjectRef(io_object_t object) : object_(object) {}
  ObjectRef(const ObjectRef&) = delete;
  ObjectRef& operator=(const ObjectRef&) = delete;
  ~ObjectRef() { reset(); }

  io_object_t get() const { return object_; }
  explicit operator bool() const { return object_ != 0; }
  void reset() {
    if (object_ != 0) objectRelease(object_);
    object_ = 0;
  }

 private:
  io_object_t object_;
};

struct PlugInDestroyer {
  void operator()(PlugInInterface* plugIn) const { destroyPlugInInterface(plugIn); }
};
using PlugInRef = std::unique_ptr<PlugInInterface, PlugInDestroyer>;

struct DeviceReleaser {
  void operator()(DeviceInterface* device) const { deviceRelease(device); }
};
using DeviceRef = std::unique_ptr<DeviceInterface, DeviceReleaser>;

// A device this client has opened: closed when the scope ends. Declare it
// after the DeviceRef it borrows from, so the close comes before the release.
class OpenedDevice {
 public:
  explicit OpenedDevice(DeviceInterface* device) : device_(device) {}
  OpenedDevice(const OpenedDevice&) = delete;
  OpenedDevice& operator=(const OpenedDevice&) = delete;
  ~OpenedDevice() { deviceClose(device_); }

 private:
  DeviceInterface* device_;
};

}  // namespace host
