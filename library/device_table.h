/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The board table and the library's private globals. Entries 0 to
// gNumDevices - 1 are the boards the last discovery recorded, in the order it
// found them; an entry whose board has left keeps its index, with prodID 0
// and connected false, until the next discovery rebuilds the table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "host/usb_host.h"
#include "library/ormlink.h"

namespace ormlink {

struct DEVICE {
  UInt16 prodID;                      // programmed product ID; 0 once departed
  UInt8 DIOBytes;                     // from the board-model table
  UInt8 counters;                     // counter blocks, from the board-model table
  bool connected;                     // true until the departure is seen
  io_iterator_t removedIter;          // the entry's own terminate registration
  UInt16 addr;                        // USB device address at discovery
  host::DeviceInterface* interface;   // where the board's requests go
  UInt8 bus;                          // USB bus number at discovery
  std::uint64_t entryID;              // the board's registry entry ID at discovery
  host::DeviceLocation location;      // where it is plugged
  std::optional<std::string> serial;  // once read (queryDeviceSerial)
};

// The table holds 31 boards; its last entry is never filled.
inline constexpr std::size_t kTableSize = 32;
inline constexpr UInt8 kMaxBoards = ORM_MAX_DEVICES;

// Lives to the end of the process (never destroyed).
extern std::array<DEVICE, kTableSize>& deviceList;

// The host objects of the last discovery.
extern host::NotificationPort* gNotifyPort;
extern io_iterator_t gAddIter;
extern host::MasterPort ioPort;
extern host::RunLoopSource* runLoopSource;

// True when deviceIndex addresses an entry in use.
inline bool isValidIndex(SInt8 deviceIndex) {
  return deviceIndex >= 0 && deviceIndex <= static_cast<int>(gNumDevices) - 1;
}

// The removal poll: takes the departures reported on the entry's terminate
// registration and marks the entry departed if its own board is among them.
void pollDeparture(DEVICE& entry);

}  // namespace ormlink
