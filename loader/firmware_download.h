/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// Downloading a firmware image into a raw board: the processor is held in
// reset through CPUCS, every record of the image is written with the
// firmware-load request, and the reset is released so the firmware starts.
#pragma once

#include <optional>
#include <span>

#include "common/board_protocol.h"
#include "host/usb_host.h"
#include "loader/firmware_file.h"
#include "loader/images/builtin_images.h"

namespace loader {

inline constexpr UInt8 kVendorRequestToDevice = protocol::kVendorOut;
inline constexpr UInt8 kFirmwareLoadRequest = protocol::kFirmwareLoad;
inline constexpr UInt16 kCpucsAddress = protocol::kCpucsAddress;  // CPU control and status
inline constexpr UInt8 kCpucsHoldInReset = protocol::kCpucsHoldInReset;
inline constexpr UInt8 kCpucsRun = protocol::kCpucsRun;
inline constexpr UInt32 kEndOfFileRecord = 1;

// Writes `count` bytes at `address` of the board's memory with one
// firmware-load request; returns the request's status unchanged.
host::IOReturn USBByteWrite(host::DeviceInterface* dev, UInt16 address, UInt16 count,
                            UInt8* writeBuffer);

// The image built in for a raw product ID, if there is one.
std::optional<ImageTable> imageFor(UInt16 RawID);

// Writes the image into an opened board, in table order, one request per
// data record: CPUCS 1, every record up to the end-of-file record, CPUCS 0.
// Start-address records (types 3, 5) and extended-address records (types 2, 4)
// with a base of 0 are not sent; one with another base stops the download with
// the processor left in reset (kIOReturnBadArgument), as the board has no
// memory there. The release write (CPUCS 0) also succeeds when it ends as not
// responding or as no device: the firmware started and left the bus before the
// request's status stage. Any other failure of any write is a failure. The
// walk never goes past the table: an image without an end-of-file record is
// reported and the processor left in reset.
host::IOReturn downloadImage(host::DeviceInterface* dev, ImageTable image);

// Writes a checked firmware file's data records into an opened board, as
// downloadImage does: CPUCS 1, one request per record in file order, CPUCS 0
// (released as downloadImage releases). A failed request stops it with the
// processor left in reset.
host::IOReturn downloadFirmware(host::DeviceInterface* dev, std::span<const FirmwareWrite> writes);

// Downloads the built-in image of the board's raw product ID into the opened and
// configured board. 0 once the image is written and the processor released;
// otherwise the failed request's status, or kIOReturnUnsupported when the
// product has no image.
host::IOReturn programDev(host::DeviceInterface* dev, UInt16 RawID);

}  // namespace loader
