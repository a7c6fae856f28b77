/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The host USB layer: the one interface through which the loader and the
// library reach the host's USB stack. Each backend (host/sim: a simulated bus;
// host/libusb: real boards) implements every function declared here; the
// backend is chosen when a program is linked. Both keep the objects they hand
// out, their reference counts, the registrations, iterators, delivery order
// and run loop in the host core (host/core), and both pass one conformance
// suite (tests/host/conformance).
//
// Objects follow the host's ownership rules: what a call hands out (a master
// port, a service or iterator object, a plug-in, a device interface, a
// notification port) is given back explicitly by its owner with the matching
// release call. A service is one object per attachment of a device: every
// reference a caller gets to it (from any iterator) is the same object, and
// the object is refused (kIOReturnBadArgument) once every reference has been
// given back. Plug-ins and device interfaces refer to the device itself and
// stay valid after the service reference they came from is given back.
//
// Threads: any call may come from any thread, with one rule: a device
// interface is used by one thread at a time (its open, close, configuration,
// requests and release never overlap one another). Different interfaces,
// also of the same device, may be used at once from different threads. A
// run loop serves the thread that runs it; destroying its notification port
// from another thread wakes it, and it returns once no source is left.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host_types.h"

namespace host {

// ---- Statuses ---------------------------------------------------------------
using IOReturn = std::int32_t;

constexpr IOReturn ioReturn(std::uint32_t code) {
  return static_cast<IOReturn>(code);
}

inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnError = ioReturn(0xE00002BC);          // general error
inline constexpr IOReturn kIOReturnNoMemory = ioReturn(0xE00002BD);       // out of memory
inline constexpr IOReturn kIOReturnNoDevice = ioReturn(0xE00002C0);       // device gone
inline constexpr IOReturn kIOReturnNotPrivileged = ioReturn(0xE00002C1);  // access denied
inline constexpr IOReturn kIOReturnBadArgument = ioReturn(0xE00002C2);    // invalid argument
inline constexpr IOReturn kIOReturnExclusiveAccess =
    ioReturn(0xE00002C5);                                                 // held by another client
inline constexpr IOReturn kIOReturnUnsupported = ioReturn(0xE00002C7);    // not supported
inline constexpr IOReturn kIOReturnNotOpen = ioReturn(0xE00002CD);        // device not open
inline constexpr IOReturn kIOReturnBusy = ioReturn(0xE00002D5);           // busy
inline constexpr IOReturn kIOReturnTimeout = ioReturn(0xE00002D6);        // I/O timeout
inline constexpr IOReturn kIOReturnAborted = ioReturn(0xE00002EB);        // operation aborted
inline constexpr IOReturn kIOReturnNotResponding = ioReturn(0xE00002ED);  // device not responding
inline constexpr IOReturn kIOReturnOverrun = ioReturn(0xE00002E8);        // data overrun
inline constexpr IOReturn kIOReturnNotFound = ioReturn(0xE00002F0);       // no such object
inline constexpr IOReturn kIOUSBPipeStalled = ioReturn(0xE000404F);       // endpoint stalled
inline constexpr IOReturn kIOUSBTransactionTimeout = ioReturn(0xE0004051);  // transfer timed out

// ---- Master port --------------------------------------------------------------
// A client's connection to the host's USB services. 0 is no port.
using MasterPort = std::uint32_t;

// Obtains the master port. Callers need status 0 and a non-zero port.
IOReturn masterPort(MasterPort* port);
// Gives the master port back.
void releaseMasterPort(MasterPort port);

// ---- Matching criteria --------------------------------------------------------
inline constexpr char kIOUSBDeviceClassName[] = "IOUSBDevice";
inline constexpr char kUSBVendorID[] = "idVendor";
inline constexpr char kUSBProductID[] = "idProduct";

// Criteria of a matching notification: a service class and 32-bit number
// keys. Plain value: a registration copies it, so changing the dictionary
// afterwards never changes what an earlier registration matches.
class MatchingDictionary {
 public:
  explicit MatchingDictionary(std::string serviceClass) : serviceClass_(std::move(serviceClass)) {}

  const std::string& serviceClass() const { return serviceClass_; }
  // Sets the key's value; setting a key again replaces its value.
  void setNumber(std::string_view key, SInt32 value);
  std::optional<SInt32> number(std::string_view key) const;
  // Whether a USB device with these IDs meets the criteria: the class is
  // "IOUSBDevice", and each ID key that is set holds the device's value.
  bool matchesUSBDevice(UInt16 vendorID, UInt16 productID) const;

 private:
  std::string serviceClass_;
  std::vector<std::pair<std::string, SInt32>> numbers_;
};

// A new matching dictionary for the service class, or null when the host
// cannot make one.
std::unique_ptr<MatchingDictionary> serviceMatching(const char* serviceClass);

// ---- Notifications and the run loop -----------------------------------------------
struct NotificationPort;  // backend-defined
struct RunLoopSource;     // backend-defined

inline constexpr char kIOFirstMatchNotification[] = "IOServiceFirstMatch";
inline constexpr char kIOTerminatedNotification[] = "IOServiceTerminate";

// A notification port on an open master port (each master port is a number
// of its own); null on failure or for any other port. Its handlers run
// only from a run loop that its source was added to.
NotificationPort* notificationPortCreate(MasterPort port);
void notificationPortDestroy(NotificationPort* port);
RunLoopSource* notificationPortGetRunLoopSource(NotificationPort* port);

// Adds the source to the calling thread's run loop (default mode). The port's
// handlers then run only on this thread, from its runLoopRun; adding the
// source again from another thread moves it to that thread's run loop.
void runLoopAddSource(RunLoopSource* source);
// Runs the calling thread's run loop: waits for notifications and calls their
// handlers one at a time on this thread. Returns only when the run loop has
// no source left to serve (at once on a thread that never added one).
void runLoopRun();

// Registers a matching notification of the given type (first match or
// terminate) for the dictionary's criteria, as they are at this call.
//  - First match: the iterator starts with the services that already match;
//    the callback is called for later arrivals, and only after the iterator
//    has been drained (taken to its end) since the last delivery.
//  - Terminate: the iterator yields every matching service that leaves after
//    the registration, also when no run loop serves the port (callers poll).
// A null type, port or iterator pointer is kIOReturnBadArgument; a type
// other than the two above is kIOReturnUnsupported. On failure the iterator
// is set to 0 (an empty iterator).
IOReturn addMatchingNotification(NotificationPort* port, const char* type,
                                 const MatchingDictionary& criteria,
                                 IOServiceMatchingCallback callback, void* refCon,
                                 io_iterator_t* iterator);

// The iterator's next object (one reference for the caller), 0 at its end or
// for iterator 0.
io_object_t iteratorNext(io_iterator_t iterator);
// Gives one reference to an object back.
IOReturn objectRelease(io_object_t object);
// A service's identity, unique for one attachment of one device (a board
// that leaves and comes back gets a new one). Also valid for a service that
// a terminate iterator yields.
IOReturn registryEntryID(io_object_t service, std::uint64_t* entryID);

// ---- Device interface -------------------------------------------------------------
// Where a device is plugged: its bus and the hub ports on the way to it, from
// the root hub down (1-based). Written as sysfs, udev and `lsusb -t` write it,
// BUS-PORT.PORT...: {1, {2, 3}} is "1-2.3", port 3 of the hub on port 2 of
// bus 1's root hub. USB allows at most seven ports in a chain. Ordered by
// bus, then port by port.
struct DeviceLocation {
  UInt8 bus = 0;
  std::vector<UInt8> ports;

  auto operator<=>(const DeviceLocation&) const = default;
  bool operator==(const DeviceLocation&) const = default;
};
inline constexpr std::size_t kMaxPortChain = 7;

// "1-2.3"; "1" for a location without ports.
std::string locationName(const DeviceLocation& location);
// The location a name gives: digits for the bus (1-255), one '-', then 1 to 7
// ports (1-255) joined by '.'; nothing for any other text.
std::optional<DeviceLocation> parseLocationName(std::string_view name);

struct PlugInInterface;  // backend-defined
struct DeviceInterface;  // backend-defined

// The device user-client plug-in for a service; the score is not used.
// kIOReturnNoDevice for a service that has left the bus (as a terminate
// iterator yields it): nothing can be opened on a board that is gone.
IOReturn createPlugInInterfaceForService(io_service_t service, PlugInInterface** plugIn,
                                         SInt32* score);
// Asks the plug-in for the USB device interface (one reference for the
// caller). 0 on success; kIOReturnNoDevice once the board has left.
IOReturn queryDeviceInterface(PlugInInterface* plugIn, DeviceInterface** device);
// Frees the plug-in; a device interface obtained from it stays valid.
void destroyPlugInInterface(PlugInInterface* plugIn);

struct ConfigurationDescriptor {
  UInt8 bLength;
  UInt8 bDescriptorType;
  UInt16 wTotalLength;
  UInt8 bNumInterfaces;
  UInt8 bConfigurationValue;
  UInt8 iConfiguration;
  UInt8 bmAttributes;
  UInt8 MaxPower;
};

// One control request on the default pipe. IN data land in pData.
struct IOUSBDevRequest {
  UInt8 bmRequestType;
  UInt8 bRequest;
  UInt16 wValue;
  UInt16 wIndex;
  UInt16 wLength;
  void* pData;
  UInt32 wLenDone;
};

// Every operation on the interface of a device that has left the bus returns
// kIOReturnNoDevice (the release excepted).
UInt32 deviceRelease(DeviceInterface* device);  // gives the caller's reference back
// Opens the device for this client; kIOReturnExclusiveAccess while another
// client holds it.
IOReturn deviceOpen(DeviceInterface* device);
IOReturn deviceClose(DeviceInterface* device);
IOReturn getDeviceVendor(DeviceInterface* device, UInt16* vendor);
IOReturn getDeviceProduct(DeviceInterface* device, UInt16* product);
IOReturn getDeviceAddress(DeviceInterface* device, UInt16* address);
IOReturn getDeviceBusNumber(DeviceInterface* device, UInt8* bus);
// Where the device is plugged (see DeviceLocation). Unlike its address, the
// location stays the same when the board leaves and comes back at its port.
IOReturn getDeviceLocation(DeviceInterface* device, DeviceLocation* location);
// The device's serial-number string ("" where it has none): read from the
// device the first time (it needs no open, as requests need none), then
// remembered for the attachment. Non-ASCII characters read as '?'.
IOReturn getDeviceSerialNumber(DeviceInterface* device, std::string* serial);
IOReturn getNumberOfConfigurations(DeviceInterface* device, UInt8* count);
// The descriptor stays owned by the device interface.
IOReturn getConfigurationDescriptorPtr(DeviceInterface* device, UInt8 index,
                                       const ConfigurationDescriptor** descriptor);
IOReturn setConfiguration(DeviceInterface* device, UInt8 configurationValue);
// One synchronous control transfer. The library sends requests on devices
// that it never opens. wLenDone is the number of data bytes moved; it is 0
// whenever the request fails, whatever it held before the call.
IOReturn deviceRequest(DeviceInterface* device, IOUSBDevRequest* request);

// ---- Time ---------------------------------------------------------------------------
// Blocks the calling thread for the given number of seconds (the simulated
// bus advances its own clock instead).
void sleepSeconds(unsigned seconds);
// The host's monotonic clock, in ns: the system's (CLOCK_MONOTONIC); the
// simulated bus's own clock, which moves only when it is advanced.
std::int64_t monotonicNanoseconds();
// Blocks the calling thread until monotonicNanoseconds() reaches the
// deadline (true), or until stop is requested (false), whichever comes first.
bool waitUntil(std::int64_t deadlineNs, std::stop_token stop);

}  // namespace host
