// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include <algorithm>

#include "host/usb_host.h"

namespace host {

void MatchingDictionary::setNumber(std::string_view key, SInt32 value) {
  // Each key is held once: setting it again overwrites the value in place and keeps its position.
  auto it = std::find_if(numbers_.begin(), numbers_.end(),
                         [key](const auto& entry) { return entry.first == key; });
  if (it != numbers_.end()) {
    it->second = value;
  } else {
    // The key is copied into a string, so the caller's view need not outlive the call.
    numbers_.emplace_back(std::string(key), value);
  }
}

std::optional<SInt32> MatchingDictionary::number(std::string_view key) const {
  auto it = std::find_if(numbers_.begin(), numbers_.end(),
                         [key](const auto& entry) { return entry.first == key; });
  if (it == numbers_.end()) return std::nullopt;
  return it->second;
}

bool MatchingDictionary::matchesUSBDevice(UInt16 vendorID, UInt16 productID) const {
  const std::optional<SInt32> vendor = number(kUSBVendorID);
  const std::optional<SInt32> product = number(kUSBProductID);
  // A number that was not set matches any device. The comparison is done as int, so a stored -1
  // does not match the ID 0xFFFF, which compares as 65535.
  return serviceClass_ == kIOUSBDeviceClassName && (!vendor || *vendor == vendorID) &&
         (!product || *product == productID);
}

}  // namespace host
