/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The host objects every backend hands out, and their reference counts,
// written once: master ports, notification ports, registrations (iterators),
// service objects, plug-ins and device interfaces.
//
// Object IDs: iterators and service objects share one numbering, and an ID
// is never given twice. A service object stands for one attachment of one
// device (a ServiceKey, the attachment's registry entry ID): every caller
// reference to that attachment is a reference to the same object, counted;
// the object lives while some caller holds a reference, and is refused
// (kIOReturnBadArgument) once the last one is given back. A plug-in and a
// device interface refer to the attachment itself, so they outlive the
// service reference they were made from.
//
// A backend says what the objects are for on its bus: whether a device is
// still there, how it is opened, how a transfer is done. It adds its own
// members to a device interface by deriving from it.
//
// Not thread-safe: the backend guards it with its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "host/core/registrations.h"

namespace host {

struct PlugInInterface {
  core::ServiceKey service;
};

struct DeviceInterface {
  explicit DeviceInterface(core::ServiceKey attachment) : service(attachment) {}
  DeviceInterface(const DeviceInterface&) = delete;
  DeviceInterface& operator=(const DeviceInterface&) = delete;
  virtual ~DeviceInterface() = default;

  const core::ServiceKey service;
  UInt32 references = 1;  // the caller's, given back with deviceRelease
};

}  // namespace host

namespace host::core {

// The kind of a matching notification: first match (false) or terminate
// (true); a status when the arguments cannot make a registration (the
// iterator is then set to 0 where it can be).
struct NotificationKind {
  IOReturn status;
  bool terminate;
};
NotificationKind notificationKind(const char* type, io_iterator_t* iterator);

class ObjectTable {
 public:
  // ---- master ports ---------------------------------------------------------------
  MasterPort openMasterPort();
  void closeMasterPort(MasterPort port);
  bool isMasterPort(MasterPort port) const { return masterPorts_.count(port) != 0; }

  // ---- notification ports -------------------------------------------------------------
  // A new port on an open master port; null for any other.
  NotificationPort* createPort(MasterPort master);
  bool ownsPort(const NotificationPort* port) const { return ports_.count(port) != 0; }
  // The port whose run-loop source this is, or null.
  NotificationPort* portOfSource(const RunLoopSource* source) const;
  // Destroys the port; its registrations stop being served. False if unknown.
  bool destroyPort(NotificationPort* port);
  // Whether some port is served by the thread's run loop.
  bool servesThread(std::thread::id thread) const;

  // ---- registrations and their iterators ------------------------------------------------
  Registrations& registrations() { return registrations_; }
  // Registers on one of this table's ports; the iterator's ID.
  io_iterator_t addRegistration(Registration registration, const std::vector<ServiceKey>& present);
  // The iterator's next service, as one caller reference to its object; 0 at
  // the end or for anything that is not an iterator.
  io_service_t iteratorNext(io_iterator_t iterator);

  // ---- service objects --------------------------------------------------------------------
  // One more caller reference to the attachment's object.
  io_service_t retainService(ServiceKey service);
  // The attachment of a service object some caller holds; nothing otherwise.
  std::optional<ServiceKey> serviceOf(io_object_t object) const;

  // What objectRelease gave back: nothing known, one reference to a service
  // (the attachment), or a registration (the services it still held).
  struct Released {
    bool known = false;
    std::vector<ServiceKey> services;
  };
  Released release(io_object_t object);

  // ---- plug-ins and device interfaces -------------------------------------------------------
  PlugInInterface* addPlugIn(ServiceKey service);
  bool ownsPlugIn(const PlugInInterface* plugIn) const { return plugIns_.count(plugIn) != 0; }
  // Frees the plug-in; the attachment it referred to, nothing if unknown.
  std::optional<ServiceKey> destroyPlugIn(PlugInInterface* plugIn);

  DeviceInterface* addDevice(std::unique_ptr<DeviceInterface> device);
  bool ownsDevice(const DeviceInterface* device) const { return devices_.count(device) != 0; }
  // Gives one reference back. The references left; when none is left the
  // interface leaves the table and is handed to the backend to close.
  struct DeviceReleased {
    UInt32 remaining = 0;
    std::unique_ptr<DeviceInterface> freed;
  };
  DeviceReleased releaseDevice(DeviceInterface* device);
  std::vector<DeviceInterface*> devices() const;

  // ---- what is still referred to ---------------------------------------------------------
  // Whether anything refers to the attachment: a caller's service reference,
  // a registration that has yet to hand it out, a plug-in or an interface.
  bool refersTo(ServiceKey service) const;
  // Every object handed out and not given back, counted per reference.
  std::size_t liveHandles() const;
  // Forgets every registration (the backend's bus is gone); the objects
  // callers hold stay theirs to give back.
  void clearRegistrations() { registrations_.clear(); }

 private:
  struct ServiceObject {
    ServiceKey service;
    unsigned references;
  };

  std::set<MasterPort> masterPorts_;
  MasterPort nextMasterPort_ = 0x1103;
  std::map<const NotificationPort*, std::unique_ptr<NotificationPort>> ports_;
  Registrations registrations_;
  io_object_t nextObject_ = 0x2003;
  std::map<io_object_t, ServiceObject> services_;
  std::map<ServiceKey, io_object_t> objectOfService_;
  std::map<const PlugInInterface*, std::unique_ptr<PlugInInterface>> plugIns_;
  std::map<const DeviceInterface*, std::unique_ptr<DeviceInterface>> devices_;
};

}  // namespace host::core
