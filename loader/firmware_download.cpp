#include "loader/firmware_download.h"

#include <array>
#include <cstdio>

#include "loader/images/firmware_images.h"
#include "loader/verbose_report.h"

namespace loader {
namespace {

struct ImageChoice {
  UInt16 rawID;
  INTEL_HEX_RECORD* table;
  const size_t& count;
};

const std::array<ImageChoice, 5> kImages{{
    {0x0001, tavroHex, tavroHexCount},
    {0x0010, quelinHex, quelinHexCount},
    {0x0020, zephalHex, zephalHexCount},
    {0x0030, brodnyHex, brodnyHexCount},
    {0x4001, mirskHex, mirskHexCount},
}};

// The image's data records: those before its end-of-file record.
std::size_t dataRecords(ImageTable image) {
  std::size_t count = 0;
  for (const INTEL_HEX_RECORD& record : image) {
    if (record.Type == kEndOfFileRecord) break;
    ++count;
  }
  return count;
}

host::IOReturn writeCpucs(host::DeviceInterface* dev, UInt8 value) {
  UInt8 writeVal = value;
  return USBByteWrite(dev, kCpucsAddress, 1, &writeVal);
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
  for (const ImageChoice& choice : kImages) {
    if (choice.rawID == RawID) return ImageTable(choice.table, choice.count);
  }
  return std::nullopt;
}

host::IOReturn downloadImage(host::DeviceInterface* dev, ImageTable image) {
  host::IOReturn retVal = writeCpucs(dev, kCpucsHoldInReset);
  if (retVal != host::kIOReturnSuccess) {
    std::printf("Could not write the reset to the board");
    return retVal;
  }
  const std::size_t records = dataRecords(image);
  std::size_t sent = 0;
  report::downloadStarting(records);
  for (const INTEL_HEX_RECORD& record : image) {
    INTEL_HEX_RECORD current = record;
    if (current.Type == kEndOfFileRecord) return writeCpucs(dev, kCpucsRun);
    if (current.Length > sizeof current.Data) {
      // Never sends bytes from beyond the record.
      std::printf("Firmware record at address %x is longer than %zu bytes\n",
                  static_cast<unsigned>(current.Address), sizeof current.Data);
      return host::kIOReturnBadArgument;
    }
    retVal = USBByteWrite(dev, static_cast<UInt16>(current.Address),
                          static_cast<UInt16>(current.Length), current.Data);
    if (retVal != host::kIOReturnSuccess) {
      std::printf("Error while performing write to USB address %x\n",
                  static_cast<unsigned>(current.Address));
      return retVal;
    }
    report::recordSent(++sent, records);
  }
  std::printf("Firmware image has no end-of-file record: the board stays in reset\n");
  return host::kIOReturnError;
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
