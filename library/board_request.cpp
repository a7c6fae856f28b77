// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "library/board_request.h"

namespace ormlink {

// Runs one synchronous control transfer and pairs the host's status with a short-reply flag. Bit 7
// of requestType marks IN: a 2-byte read that moves 1 byte has status success but shortReply true.
// data may hold at most 65535 bytes, wLength's range.
RequestOutcome sendVendorRequest(host::DeviceInterface* device, UInt8 requestType, UInt8 request,
                                 UInt16 value, UInt16 index, std::span<UInt8> data) {
  host::IOUSBDevRequest setup{};
  setup.bmRequestType = requestType;
  setup.bRequest = request;
  setup.wValue = value;
  setup.wIndex = index;
  setup.wLength = static_cast<UInt16>(data.size());
  setup.pData = data.empty() ? nullptr : data.data();
  setup.wLenDone = 0;
  const host::IOReturn status = host::deviceRequest(device, &setup);
  const bool in = (requestType & 0x80) != 0;
  return {status, status == host::kIOReturnSuccess && in && setup.wLenDone < setup.wLength};
}

}  // namespace ormlink
