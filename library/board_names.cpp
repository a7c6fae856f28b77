// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Where a recorded board is plugged and its serial number: queryDeviceLocation
// and queryDeviceSerial.
#include <cstring>
#include <string>

#include "library/device_table.h"

namespace ormlink {
namespace {

// Copies the text and its NUL if they fit in size bytes; else the buffer
// (when it has room for one) gets an empty text.
SInt8 copyText(const std::string& text, UInt16 size, char* out) {
  if (text.size() >= size) {
    if (size > 0) out[0] = '\0';
    return ORM_BAD_BUFFER;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return ORM_SUCCESS;
}

// The entry of a recorded board that is still on the bus, after its
// departure poll; else the status to return.
SInt8 presentEntry(SInt8 deviceIndex, DEVICE** entry) {
  if (!isValidIndex(deviceIndex)) return ORM_BAD_DEVICE_INDEX;
  *entry = &deviceList[static_cast<std::size_t>(deviceIndex)];
  pollDeparture(**entry);
  return (*entry)->connected ? ORM_SUCCESS : ORM_NOT_CONNECTED;
}

}  // namespace
}  // namespace ormlink

using namespace ormlink;

extern "C" SInt8 queryDeviceLocation(SInt8 deviceIndex, UInt16 size, char* location) {
  if (location == nullptr) return ORM_NULL_POINTER;
  DEVICE* entry = nullptr;
  if (const SInt8 status = presentEntry(deviceIndex, &entry); status != ORM_SUCCESS) return status;
  return copyText(host::locationName(entry->location), size, location);
}

extern "C" SInt8 queryDeviceSerial(SInt8 deviceIndex, UInt16 size, char* serial) {
  // Refused before the board is asked for its serial number.
  if (serial == nullptr) return ORM_NULL_POINTER;
  DEVICE* entry = nullptr;
  if (const SInt8 status = presentEntry(deviceIndex, &entry); status != ORM_SUCCESS) return status;
  if (!entry->serial) {
    std::string read;
    if (host::getDeviceSerialNumber(entry->interface, &read) != host::kIOReturnSuccess) {
      // The board may have left meanwhile: the poll tells.
      pollDeparture(*entry);
      return entry->connected ? ORM_REQUEST_FAILED : ORM_NOT_CONNECTED;
    }
    entry->serial = std::move(read);
  }
  return copyText(*entry->serial, size, serial);
}
