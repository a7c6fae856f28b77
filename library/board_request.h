// One vendor control request to a recorded board, through its device
// interface, with the data stage in `data` (empty: no data stage).
#pragma once

#include <span>

#include "common/board_protocol.h"
#include "library/device_table.h"

namespace ormlink {

inline constexpr UInt8 kVendorOut = protocol::kVendorOut;  // host to device, vendor, device
inline constexpr UInt8 kVendorIn = protocol::kVendorIn;    // device to host, vendor, device

host::IOReturn sendVendorRequest(const DEVICE& entry, UInt8 requestType, UInt8 request,
                                 UInt16 value, UInt16 index, std::span<UInt8> data);

}  // namespace ormlink
