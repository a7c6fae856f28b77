// One vendor control request to a recorded board, through its device
// interface, with the data stage in `data` (empty: no data stage).
#pragma once

#include <span>

#include "library/device_table.h"

namespace ormlink {

inline constexpr UInt8 kVendorOut = 0x40;  // host to device, vendor, device
inline constexpr UInt8 kVendorIn = 0xC0;   // device to host, vendor, device

host::IOReturn sendVendorRequest(const DEVICE& entry, UInt8 requestType, UInt8 request,
                                 UInt16 value, UInt16 index, std::span<UInt8> data);

}  // namespace ormlink
