// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// 8254 counters: set a counter's mode, set its mode and load a count, read a
// count. Each call is one vendor request.
#include <array>
#include <cstring>

#include "library/board_request.h"
#include "library/device_table.h"

namespace ormlink {
namespace {

constexpr UInt8 kRequestRead = protocol::kCounterRead;
constexpr UInt8 kRequestMode = protocol::kCounterMode;
constexpr UInt8 kRequestModeLoad = protocol::kCounterModeLoad;
constexpr UInt8 kCountersPerBlock = protocol::kCountersPerBlock;

// The checks of every counter call, in order; the removal poll comes after
// the index check.
SInt8 checkCounter(SInt8 deviceIndex, UInt8 blockIndex, UInt8 counterIndex) {
  if (!isValidIndex(deviceIndex)) return ORM_BAD_DEVICE_INDEX;
  DEVICE& entry = deviceList[static_cast<std::size_t>(deviceIndex)];
  pollDeparture(entry);
  if (!entry.connected) return ORM_NOT_CONNECTED;
  if (entry.counters == 0) return ORM_NOT_SUPPORTED;
  if (blockIndex >= entry.counters) return ORM_BAD_BLOCK_INDEX;
  if (counterIndex >= kCountersPerBlock) return ORM_BAD_COUNTER_INDEX;
  return ORM_SUCCESS;
}

// The host status cut to its low byte, read as signed. A failure whose low
// byte is 0 would read as success: it is reported as a failed request, and
// so is a count that arrived short.
SInt8 counterStatus(RequestOutcome outcome) {
  const host::IOReturn status = outcome.status;
  if (outcome.succeeded()) return ORM_SUCCESS;
  if (status == host::kIOReturnSuccess) return ORM_REQUEST_FAILED;
  const auto lowByte = static_cast<UInt8>(static_cast<UInt32>(status) & 0xFFU);
  if (lowByte == 0) return ORM_REQUEST_FAILED;
  return static_cast<SInt8>(lowByte);
}

// The 8254 control word: counter select, LSB-then-MSB access, the mode
// field (only the low three bits of mode), binary counting.
UInt8 controlWord(UInt8 counterIndex, UInt8 mode) {
  return static_cast<UInt8>((counterIndex << 6) | 0x30 | ((mode & 0x07) << 1));
}

UInt16 setupValue(UInt8 highByte, UInt8 blockIndex) {
  return static_cast<UInt16>((highByte << 8) | blockIndex);
}

const DEVICE& entryAt(SInt8 deviceIndex) {
  return deviceList[static_cast<std::size_t>(deviceIndex)];
}

}  // namespace
}  // namespace ormlink

using namespace ormlink;

extern "C" SInt8 CTR_8254Mode(SInt8 deviceIndex, UInt8 blockIndex, UInt8 counterIndex, UInt8 mode) {
  if (const SInt8 status = checkCounter(deviceIndex, blockIndex, counterIndex);
      status != ORM_SUCCESS) {
    return status;
  }
  return counterStatus(sendVendorRequest(entryAt(deviceIndex), kVendorOut, kRequestMode,
                                         setupValue(controlWord(counterIndex, mode), blockIndex), 0,
                                         {}));
}

extern "C" SInt8 CTR_8254ModeLoad(SInt8 deviceIndex, UInt8 blockIndex, UInt8 counterIndex,
                                  UInt8 mode, UInt16 value) {
  if (const SInt8 status = checkCounter(deviceIndex, blockIndex, counterIndex);
      status != ORM_SUCCESS) {
    return status;
  }
  return counterStatus(sendVendorRequest(entryAt(deviceIndex), kVendorOut, kRequestModeLoad,
                                         setupValue(controlWord(counterIndex, mode), blockIndex),
                                         value, {}));
}

extern "C" SInt8 CTR_8254Read(SInt8 deviceIndex, UInt8 blockIndex, UInt8 counterIndex,
                              UInt16* value) {
  if (value == nullptr) return ORM_NULL_POINTER;
  if (const SInt8 status = checkCounter(deviceIndex, blockIndex, counterIndex);
      status != ORM_SUCCESS) {
    return status;
  }
  // The count arrives low byte first, straight into *value; it is then put
  // in the host's byte order in place.
  std::array<UInt8, 2> wire{};
  const RequestOutcome status = sendVendorRequest(entryAt(deviceIndex), kVendorIn, kRequestRead,
                                                  setupValue(counterIndex, blockIndex), 0,
                                                  {reinterpret_cast<UInt8*>(value), wire.size()});
  std::memcpy(wire.data(), value, wire.size());
  *value = static_cast<UInt16>(wire[0] | (wire[1] << 8));
  return counterStatus(status);
}
