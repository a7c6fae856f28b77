// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "host/libusb/error_map.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include "host/libusb/open_retry.h"

namespace {

using namespace host;
using namespace std::chrono_literals;

// Zero and positive results both mean success, as libusb returns byte counts through the same
// value. A negative code outside libusb's list, such as -77, falls back to the general error that
// LIBUSB_ERROR_OTHER gets.
TEST(LibusbErrorMap, EveryLibusbErrorHasItsStatus) {
  const struct {
    int libusbResult;
    IOReturn status;
  } table[] = {
      {LIBUSB_SUCCESS, kIOReturnSuccess},
      {12, kIOReturnSuccess},  // a byte count
      {LIBUSB_ERROR_IO, kIOReturnNotResponding},
      {LIBUSB_ERROR_INVALID_PARAM, kIOReturnBadArgument},
      {LIBUSB_ERROR_ACCESS, kIOReturnNotPrivileged},
      {LIBUSB_ERROR_NO_DEVICE, kIOReturnNoDevice},
      {LIBUSB_ERROR_NOT_FOUND, kIOReturnNotFound},  // a bad value, not a departure
      {LIBUSB_ERROR_BUSY, kIOReturnExclusiveAccess},
      {LIBUSB_ERROR_TIMEOUT, kIOUSBTransactionTimeout},
      {LIBUSB_ERROR_OVERFLOW, kIOReturnOverrun},
      {LIBUSB_ERROR_PIPE, kIOUSBPipeStalled},
      {LIBUSB_ERROR_INTERRUPTED, kIOReturnAborted},
      {LIBUSB_ERROR_NO_MEM, kIOReturnNoMemory},
      {LIBUSB_ERROR_NOT_SUPPORTED, kIOReturnUnsupported},
      {LIBUSB_ERROR_OTHER, kIOReturnError},
      {-77, kIOReturnError},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.libusbResult);
    EXPECT_EQ(libusb_backend::ioReturnFromLibusb(row.libusbResult), row.status);
  }
}

// The flag changes the outcome of LIBUSB_ERROR_ACCESS alone; the other results map as in the
// general table. Passing it explicitly lets both platforms' behaviour be tested on either one.
TEST(LibusbErrorMap, ARefusedClaimIsAHeldBoardWhereThePlatformReportsItAsAccess) {
  const struct {
    int result;
    bool accessMeansHeld;
    IOReturn status;
  } table[] = {
      {LIBUSB_ERROR_ACCESS, true, kIOReturnExclusiveAccess},  // macOS: held by another client
      {LIBUSB_ERROR_ACCESS, false, kIOReturnNotPrivileged},   // Linux: permissions
      {LIBUSB_ERROR_BUSY, true, kIOReturnExclusiveAccess},
      {LIBUSB_ERROR_BUSY, false, kIOReturnExclusiveAccess},
      {LIBUSB_ERROR_NO_DEVICE, true, kIOReturnNoDevice},
      {LIBUSB_ERROR_IO, true, kIOReturnNotResponding},
      {LIBUSB_SUCCESS, true, kIOReturnSuccess},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(testing::Message() << row.result << (row.accessMeansHeld ? " held" : " denied"));
    EXPECT_EQ(libusb_backend::ioReturnFromClaim(row.result, row.accessMeansHeld), row.status);
  }
  // Without the second argument the platform's own constant decides, so the expected status is
  // derived from it and the check holds on every platform.
  EXPECT_EQ(
      libusb_backend::ioReturnFromClaim(LIBUSB_ERROR_ACCESS),
      libusb_backend::kClaimAccessMeansHeld ? kIOReturnExclusiveAccess : kIOReturnNotPrivileged);
}

// A retry needs both an access error and an age from 0 ms up to, but not including, 2000 ms: 1999
// ms is retried and 2000 ms is not. A negative age marks a board that did not arrive during the
// session, so it gets no retry. Other errors are final even at 0 ms, since waiting is meant only
// for a node that is not yet accessible.
TEST(LibusbOpenRetry, OnlyAnInaccessibleNodeRightAfterArrivalIsRetried) {
  const struct {
    int error;
    std::chrono::milliseconds sinceArrival;
    bool retried;
  } table[] = {
      {LIBUSB_ERROR_ACCESS, 0ms, true},
      {LIBUSB_ERROR_ACCESS, 1999ms, true},
      {LIBUSB_ERROR_ACCESS, 2000ms, false},
      {LIBUSB_ERROR_ACCESS, -1ms, false},  // present before the session started
      {LIBUSB_ERROR_BUSY, 0ms, false},
      {LIBUSB_ERROR_NO_DEVICE, 0ms, false},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.sinceArrival.count());
    EXPECT_EQ(libusb_backend::retryOpen(row.error, row.sinceArrival), row.retried);
  }
}

}  // namespace
