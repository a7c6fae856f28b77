/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// One vendor control request to a recorded board, through its device
// interface, with the data stage in `data` (empty: no data stage).
#pragma once

#include <span>

#include "common/board_protocol.h"
#include "library/device_table.h"

namespace ormlink {

inline constexpr UInt8 kVendorOut = protocol::kVendorOut;  // host to device, vendor, device
inline constexpr UInt8 kVendorIn = protocol::kVendorIn;    // device to host, vendor, device

// How a request ended: the host's status, and whether an IN request got
// fewer bytes than it asked for. A short reply is a failed request: the
// caller's buffer would hold stale bytes past what arrived.
struct RequestOutcome {
  host::IOReturn status;
  bool shortReply;

  bool succeeded() const { return status == host::kIOReturnSuccess && !shortReply; }
};

RequestOutcome sendVendorRequest(host::DeviceInterface* device, UInt8 requestType, UInt8 request,
                                 UInt16 value, UInt16 index, std::span<UInt8> data);
inline RequestOutcome sendVendorRequest(const DEVICE& entry, UInt8 requestType, UInt8 request,
                                        UInt16 value, UInt16 index, std::span<UInt8> data) {
  return sendVendorRequest(entry.interface, requestType, request, value, index, data);
}

}  // namespace ormlink
