// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Digital I/O: whole-image read and write, single byte and single line
// (read-modify-write over the whole image), and line configuration.
#include <array>
#include <cstring>

#include "library/board_request.h"
#include "library/device_table.h"

namespace ormlink {
namespace {

constexpr UInt8 kRequestWriteAll = protocol::kDioWrite;
constexpr UInt8 kRequestReadAll = protocol::kDioRead;
constexpr UInt8 kRequestConfigure = protocol::kDioConfig;

// Room for the DIO image of any board: the byte count is 8 bits wide.
using DioImage = std::array<UInt8, 255>;

SInt8 dioStatus(RequestOutcome outcome) {
  return outcome.succeeded() ? ORM_SUCCESS : ORM_REQUEST_FAILED;
}

// The checks of every digital call but the poll: index, connected, lines.
SInt8 checkEntry(SInt8 deviceIndex) {
  if (!isValidIndex(deviceIndex)) return ORM_BAD_DEVICE_INDEX;
  const DEVICE& entry = deviceList[static_cast<std::size_t>(deviceIndex)];
  if (!entry.connected) return ORM_NOT_CONNECTED;
  if (entry.DIOBytes == 0) return ORM_NOT_SUPPORTED;
  return ORM_SUCCESS;
}

// The checks of a single-item call: the entry checks, then the item's range
// (itemsPerByte: 8 for lines, 1 for bytes).
SInt8 checkItem(SInt8 deviceIndex, UInt8 itemIndex, unsigned itemsPerByte, SInt8 rangeCode) {
  if (const SInt8 status = checkEntry(deviceIndex); status != ORM_SUCCESS) return status;
  const unsigned items = itemsPerByte * deviceList[static_cast<std::size_t>(deviceIndex)].DIOBytes;
  if (itemIndex > items - 1) return rangeCode;
  return ORM_SUCCESS;
}

// The whole-image request, preceded by the removal poll.
SInt8 transferImage(SInt8 deviceIndex, UInt8 requestType, UInt8 request, UInt8* pData) {
  if (pData == nullptr) return ORM_NULL_POINTER;
  if (!isValidIndex(deviceIndex)) return ORM_BAD_DEVICE_INDEX;
  DEVICE& entry = deviceList[static_cast<std::size_t>(deviceIndex)];
  pollDeparture(entry);
  if (const SInt8 status = checkEntry(deviceIndex); status != ORM_SUCCESS) return status;
  return dioStatus(sendVendorRequest(entry, requestType, request, 0, 0, {pData, entry.DIOBytes}));
}

// The first half of every single-item call: its checks, then the whole-image
// read (which polls the board's departure) into `image`.
SInt8 readImageForItem(SInt8 deviceIndex, UInt8 itemIndex, unsigned itemsPerByte, SInt8 rangeCode,
                       DioImage& image) {
  if (const SInt8 status = checkItem(deviceIndex, itemIndex, itemsPerByte, rangeCode);
      status != ORM_SUCCESS) {
    return status;
  }
  return ::DIO_ReadAll(deviceIndex, image.data());
}

// A boolean argument as one byte: zero is false, any other value true.
bool readBoolean(const bool* data) {
  UInt8 byte = 0;
  std::memcpy(&byte, data, 1);
  return byte != 0;
}

}  // namespace
}  // namespace ormlink

using namespace ormlink;

extern "C" SInt8 DIO_ReadAll(SInt8 deviceIndex, UInt8* pData) {
  return transferImage(deviceIndex, kVendorIn, kRequestReadAll, pData);
}

extern "C" SInt8 DIO_WriteAll(SInt8 deviceIndex, UInt8* pData) {
  return transferImage(deviceIndex, kVendorOut, kRequestWriteAll, pData);
}

extern "C" SInt8 DIO_Read1(SInt8 deviceIndex, UInt8 bitIndex, bool* data) {
  if (data == nullptr) return ORM_NULL_POINTER;
  DioImage image{};
  if (const SInt8 status = readImageForItem(deviceIndex, bitIndex, 8, ORM_BAD_BIT_INDEX, image);
      status != ORM_SUCCESS) {
    return status;
  }
  *data = ((image[bitIndex / 8] >> (bitIndex % 8)) & 1) != 0;
  return ORM_SUCCESS;
}

extern "C" SInt8 DIO_Read8(SInt8 deviceIndex, UInt8 byteIndex, UInt8* data) {
  if (data == nullptr) return ORM_NULL_POINTER;
  DioImage image{};
  if (const SInt8 status = readImageForItem(deviceIndex, byteIndex, 1, ORM_BAD_BYTE_INDEX, image);
      status != ORM_SUCCESS) {
    return status;
  }
  *data = image[byteIndex];
  return ORM_SUCCESS;
}

extern "C" SInt8 DIO_Write1(SInt8 deviceIndex, UInt8 bitIndex, bool* data) {
  if (data == nullptr) return ORM_NULL_POINTER;
  DioImage image{};
  if (const SInt8 status = readImageForItem(deviceIndex, bitIndex, 8, ORM_BAD_BIT_INDEX, image);
      status != ORM_SUCCESS) {
    return status;
  }
  const auto mask = static_cast<UInt8>(1U << (bitIndex % 8));
  UInt8& byte = image[bitIndex / 8];
  byte = readBoolean(data) ? static_cast<UInt8>(byte | mask) : static_cast<UInt8>(byte & ~mask);
  return DIO_WriteAll(deviceIndex, image.data());
}

extern "C" SInt8 DIO_Write8(SInt8 deviceIndex, UInt8 byteIndex, UInt8* data) {
  if (data == nullptr) return ORM_NULL_POINTER;
  DioImage image{};
  if (const SInt8 status = readImageForItem(deviceIndex, byteIndex, 1, ORM_BAD_BYTE_INDEX, image);
      status != ORM_SUCCESS) {
    return status;
  }
  image[byteIndex] = *data;
  return DIO_WriteAll(deviceIndex, image.data());
}

extern "C" SInt8 dioConfig(SInt8 deviceIndex, bool tristate, UInt8 outMask, UInt8* pBytes) {
  if (pBytes == nullptr) return ORM_NULL_POINTER;
  if (const SInt8 status = checkEntry(deviceIndex); status != ORM_SUCCESS) return status;
  const DEVICE& entry = deviceList[static_cast<std::size_t>(deviceIndex)];

  // The data stage: the DIO bytes, then the output mask.
  std::array<UInt8, std::tuple_size_v<DioImage> + 1> staged{};
  std::memcpy(staged.data(), pBytes, entry.DIOBytes);
  staged[entry.DIOBytes] = outMask;
  return dioStatus(sendVendorRequest(entry, kVendorOut, kRequestConfigure, tristate ? 1 : 0, 0,
                                     {staged.data(), entry.DIOBytes + 1U}));
}
