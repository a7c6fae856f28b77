// Owners of the host objects that discovery holds only for a moment: each
// gives its object back when it goes out of scope, unless released to a
// longer-lived owner (the board table).
#pragma once

#include <memory>

#include "host/usb_host.h"

namespace ormlink {

// One reference to a host object (a service or a departure report).
class ObjectRef {
 public:
  explicit ObjectRef(io_object_t object) : object_(object) {}
  ObjectRef(const ObjectRef&) = delete;
  ObjectRef& operator=(const ObjectRef&) = delete;
  ~ObjectRef() { reset(); }

  io_object_t get() const { return object_; }
  explicit operator bool() const { return object_ != 0; }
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

struct DeviceReleaser {
  void operator()(host::DeviceInterface* device) const { host::deviceRelease(device); }
};
using DeviceRef = std::unique_ptr<host::DeviceInterface, DeviceReleaser>;

}  // namespace ormlink
