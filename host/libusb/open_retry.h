/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// A device node can still be inaccessible right after the board arrived,
// until the system's device rules have set its permissions. Opening it is
// retried for that short while, never later.
#pragma once

#include <chrono>

namespace host::libusb_backend {

inline constexpr std::chrono::milliseconds kAccessSettleTime{2000};
inline constexpr std::chrono::milliseconds kAccessRetryInterval{100};

// Whether an open that failed with `error` (a LIBUSB_ERROR_*) is tried again,
// `sinceArrival` after the board arrived.
bool retryOpen(int error, std::chrono::steady_clock::duration sinceArrival);

}  // namespace host::libusb_backend
