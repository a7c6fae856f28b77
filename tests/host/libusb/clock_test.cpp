// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The backend's waits on the monotonic clock: to the deadline and not
// before it, at once for a deadline passed, and ended by a stop request
// made before or during the wait.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/usb_host.h"

namespace {

constexpr std::int64_t kMs = 1'000'000;

TEST(LibusbClock, WaitsUntilTheDeadlineOrAStop) {
  std::stop_source source;
  std::int64_t start = host::monotonicNanoseconds();
  EXPECT_TRUE(host::waitUntil(start + 20 * kMs, source.get_token()));
  EXPECT_GE(host::monotonicNanoseconds(), start + 20 * kMs);

  start = host::monotonicNanoseconds();
  EXPECT_TRUE(host::waitUntil(start - 5 * kMs, source.get_token()));  // passed already

  // A stop during a wait of a minute ends it well before.
  start = host::monotonicNanoseconds();
  std::jthread stopper([&source] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    source.request_stop();
  });
  EXPECT_FALSE(host::waitUntil(start + 60'000 * kMs, source.get_token()));
  EXPECT_LT(host::monotonicNanoseconds(), start + 30'000 * kMs);

  // Stopped before it begins: no wait at all.
  start = host::monotonicNanoseconds();
  EXPECT_FALSE(host::waitUntil(start + 60'000 * kMs, source.get_token()));
  EXPECT_LT(host::monotonicNanoseconds(), start + 30'000 * kMs);
}

}  // namespace
