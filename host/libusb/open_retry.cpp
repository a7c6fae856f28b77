// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "host/libusb/open_retry.h"

#include <libusb.h>

namespace host::libusb_backend {

bool retryOpen(int error, std::chrono::steady_clock::duration sinceArrival) {
  return error == LIBUSB_ERROR_ACCESS &&
         sinceArrival >= std::chrono::steady_clock::duration::zero() &&
         sinceArrival < kAccessSettleTime;
}

}  // namespace host::libusb_backend
