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

// The same for claiming the board's interface: on macOS libusb reports
// another client's exclusive hold as LIBUSB_ERROR_ACCESS, which is then
// kIOReturnExclusiveAccess like "busy" elsewhere.
IOReturn ioReturnFromClaim(int result);

}  // namespace host::libusb_backend
