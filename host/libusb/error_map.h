/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// How libusb's error codes become host statuses: one table for the whole
// backend.
#pragma once

#include "host/usb_host.h"

namespace host::libusb_backend {

// libusb result (0 or a negative LIBUSB_ERROR_*) to IOReturn:
//   LIBUSB_SUCCESS (and any positive count) kIOReturnSuccess
//   LIBUSB_ERROR_IO              kIOReturnNotResponding   transfer failed on the wire
//   LIBUSB_ERROR_INVALID_PARAM   kIOReturnBadArgument
//   LIBUSB_ERROR_ACCESS          kIOReturnNotPrivileged   device node not accessible
//   LIBUSB_ERROR_NO_DEVICE       kIOReturnNoDevice        the board has left
//   LIBUSB_ERROR_NOT_FOUND       kIOReturnNotFound        no such interface or configuration
//                                                         (the board is still there)
//   LIBUSB_ERROR_BUSY            kIOReturnExclusiveAccess another client holds the board
//   LIBUSB_ERROR_TIMEOUT         kIOUSBTransactionTimeout
//   LIBUSB_ERROR_OVERFLOW        kIOReturnOverrun         more data than asked for
//   LIBUSB_ERROR_PIPE            kIOUSBPipeStalled        the request was refused (stall)
//   LIBUSB_ERROR_INTERRUPTED     kIOReturnAborted
//   LIBUSB_ERROR_NO_MEM          kIOReturnNoMemory
//   LIBUSB_ERROR_NOT_SUPPORTED   kIOReturnUnsupported
//   LIBUSB_ERROR_OTHER, others   kIOReturnError
IOReturn ioReturnFromLibusb(int result);

// Whether a refused claim with LIBUSB_ERROR_ACCESS means another client holds
// the board: libusb reports the macOS exclusive-access refusal that way, while
// on Linux a held board answers LIBUSB_ERROR_BUSY and ACCESS means permissions.
#ifdef __APPLE__
inline constexpr bool kClaimAccessMeansHeld = true;
#else
inline constexpr bool kClaimAccessMeansHeld = false;
#endif

// A claim's result to IOReturn: as ioReturnFromLibusb, except that where the
// platform says so a refused access is kIOReturnExclusiveAccess, so that the
// loader waits out the holder.
IOReturn ioReturnFromClaim(int result, bool accessMeansHeld = kClaimAccessMeansHeld);

}  // namespace host::libusb_backend
