// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "loader/firmware_download.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "loader/images/builtin_images.h"
#include "loader/verbose_report.h"

namespace loader {
namespace {

// Intel HEX record types besides data and end-of-file.
constexpr UInt32 kExtendedSegmentAddressRecord = 2;
constexpr UInt32 kStartSegmentAddressRecord = 3;
constexpr UInt32 kExtendedLinearAddressRecord = 4;
constexpr UInt32 kStartLinearAddressRecord = 5;

// An extended-address record moves every later address by its base; a base of
// 0 changes nothing, any other base points outside the board's 64 KiB.
bool setsNonZeroBase(const INTEL_HEX_RECORD& record) {
  const std::span data(record.Data, std::min<std::size_t>(record.Length, sizeof record.Data));
  return std::any_of(data.begin(), data.end(), [](UInt8 byte) { return byte != 0; });
}

bool isAddressRecord(const INTEL_HEX_RECORD& record) {
  return record.Type == kExtendedSegmentAddressRecord ||
         record.Type == kStartSegmentAddressRecord || record.Type == kExtendedLinearAddressRecord ||
         record.Type == kStartLinearAddressRecord;
}

// The records the download sends: those before the end-of-file record,
// address records left out.
std::size_t dataRecords(ImageTable image) {
  std::size_t count = 0;
  for (const INTEL_HEX_RECORD& record : image) {
    if (record.Type == kEndOfFileRecord) break;
    if (!isAddressRecord(record)) ++count;
  }
  return count;
}

host::IOReturn writeCpucs(host::DeviceInterface* dev, UInt8 value) {
  UInt8 writeVal = value;
  return USBByteWrite(dev, kCpucsAddress, 1, &writeVal);
}

// Lets the processor run. The firmware starts at once and may leave the bus
// before the request's status stage: the host then ends the request as not
// responding, or as sent to a device that is gone. On this write both mean
// that the board started.
host::IOReturn releaseCpu(host::DeviceInterface* dev) {
  const host::IOReturn status = writeCpucs(dev, kCpucsRun);
  if (status == host::kIOReturnNotResponding || status == host::kIOReturnNoDevice)
    return host::kIOReturnSuccess;
  return status;
}

host::IOReturn holdCpu(host::DeviceInterface* dev) {
  const host::IOReturn status = writeCpucs(dev, kCpucsHoldInReset);
  if (status != host::kIOReturnSuccess) std::printf("Could not write the reset to the board");
  return status;
}

// One firmware-load request of the bytes; a failure is reported with the
// record's whole address.
host::IOReturn writeRecord(host::DeviceInterface* dev, UInt32 address, std::span<UInt8> bytes) {
  const host::IOReturn status = USBByteWrite(dev, static_cast<UInt16>(address),
                                             static_cast<UInt16>(bytes.size()), bytes.data());
  if (status != host::kIOReturnSuccess) {
    std::printf("Error while performing write to USB address %x\n", static_cast<unsigned>(address));
  }
  return status;
}

}  // namespace

host::IOReturn USBByteWrite(host::DeviceInterface* dev, UInt16 address, UInt16 count,
                            UInt8* writeBuffer) {
  host::IOUSBDevRequest request{};
  request.bmRequestType = kVendorRequestToDevice;
  request.bRequest = kFirmwareLoadRequest;
  request.wValue = address;
  request.wIndex = 0;
  request.wLength = count;
  request.pData = writeBuffer;
  return host::deviceRequest(dev, &request);
}

std::optional<ImageTable> imageFor(UInt16 RawID) {
  for (const BuiltInImage& image : builtInImages()) {
    if (image.rawID == RawID) return image.table;
  }
  return std::nullopt;
}

host::IOReturn downloadImage(host::DeviceInterface* dev, ImageTable image) {
  host::IOReturn retVal = holdCpu(dev);
  if (retVal != host::kIOReturnSuccess) return retVal;
  const std::size_t records = dataRecords(image);
  std::size_t sent = 0;
  report::downloadStarting(records);
  for (const INTEL_HEX_RECORD& record : image) {
    INTEL_HEX_RECORD current = record;
    if (current.Type == kEndOfFileRecord) return releaseCpu(dev);
    if (current.Length > sizeof current.Data) {
      // Never sends bytes from beyond the record.
      std::printf("Firmware record at address %x is longer than %zu bytes\n",
                  static_cast<unsigned>(current.Address), sizeof current.Data);
      return host::kIOReturnBadArgument;
    }
    // A start address means nothing to the FX2 (it starts at 0 on release),
    // and sent as data it would overwrite the reset vector.
    if (current.Type == kStartSegmentAddressRecord || current.Type == kStartLinearAddressRecord) {
      continue;
    }
    if (current.Type == kExtendedSegmentAddressRecord ||
        current.Type == kExtendedLinearAddressRecord) {
      if (!setsNonZeroBase(current)) continue;
      std::printf(
          "Firmware record of type %u at address %x sets a non-zero address base: "
          "the board stays in reset\n",
          static_cast<unsigned>(current.Type), static_cast<unsigned>(current.Address));
      return host::kIOReturnBadArgument;
    }
    retVal = writeRecord(dev, current.Address, std::span(current.Data, current.Length));
    if (retVal != host::kIOReturnSuccess) return retVal;
    report::recordSent(++sent, records);
  }
  std::printf("Firmware image has no end-of-file record: the board stays in reset\n");
  return host::kIOReturnError;
}

host::IOReturn downloadFirmware(host::DeviceInterface* dev, std::span<const FirmwareWrite> writes) {
  host::IOReturn retVal = holdCpu(dev);
  if (retVal != host::kIOReturnSuccess) return retVal;
  std::size_t sent = 0;
  report::downloadStarting(writes.size());
  for (const FirmwareWrite& write : writes) {
    std::vector<UInt8> bytes = write.bytes;  // the request's buffer is not const
    retVal = writeRecord(dev, write.address, bytes);
    if (retVal != host::kIOReturnSuccess) return retVal;
    report::recordSent(++sent, writes.size());
  }
  return releaseCpu(dev);
}

host::IOReturn programDev(host::DeviceInterface* dev, UInt16 RawID) {
  const std::optional<ImageTable> image = imageFor(RawID);
  if (!image) {
    std::printf("Unknown Product ID: %04x\n", static_cast<unsigned>(RawID));
    return host::kIOReturnUnsupported;
  }
  return downloadImage(dev, *image);
}

}  // namespace loader
