// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "host/libusb/error_map.h"

#include <libusb.h>

namespace host::libusb_backend {

IOReturn ioReturnFromLibusb(int result) {
  // Positive results are byte counts, so 18 from a control transfer becomes kIOReturnSuccess. A
  // caller that needs the count has to keep the raw result.
  if (result >= 0) return kIOReturnSuccess;
  switch (result) {
    case LIBUSB_ERROR_IO:
      return kIOReturnNotResponding;
    case LIBUSB_ERROR_INVALID_PARAM:
      return kIOReturnBadArgument;
    case LIBUSB_ERROR_ACCESS:
      return kIOReturnNotPrivileged;
    case LIBUSB_ERROR_NO_DEVICE:
      return kIOReturnNoDevice;
    case LIBUSB_ERROR_NOT_FOUND:
      return kIOReturnNotFound;
    case LIBUSB_ERROR_BUSY:
      return kIOReturnExclusiveAccess;
    case LIBUSB_ERROR_TIMEOUT:
      return kIOUSBTransactionTimeout;
    case LIBUSB_ERROR_OVERFLOW:
      return kIOReturnOverrun;
    case LIBUSB_ERROR_PIPE:
      return kIOUSBPipeStalled;
    case LIBUSB_ERROR_INTERRUPTED:
      return kIOReturnAborted;
    case LIBUSB_ERROR_NO_MEM:
      return kIOReturnNoMemory;
    case LIBUSB_ERROR_NOT_SUPPORTED:
      return kIOReturnUnsupported;
    // A negative code without a case of its own still comes out as a failure, never as success.
    default:
      return kIOReturnError;
  }
}

IOReturn ioReturnFromClaim(int result, bool accessMeansHeld) {
  // The flag changes this one code only. With accessMeansHeld false, LIBUSB_ERROR_ACCESS goes on
  // to the table and becomes kIOReturnNotPrivileged, while LIBUSB_ERROR_BUSY gives
  // kIOReturnExclusiveAccess either way.
  if (result == LIBUSB_ERROR_ACCESS && accessMeansHeld) return kIOReturnExclusiveAccess;
  return ioReturnFromLibusb(result);
}

}  // namespace host::libusb_backend
