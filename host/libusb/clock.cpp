// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The system's monotonic clock, and waits on it that a stop request ends.
#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#endif

#include "host/usb_host.h"

namespace host {

std::int64_t monotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

#if defined(__linux__)

// One system call a wait: a futex wait with the deadline as its absolute
// timeout on the monotonic clock (a watch waits once a poll, and a
// condition variable's timed wait costs two calls). A stop request sets the
// word and wakes the waiter.
bool waitUntil(std::int64_t deadlineNs, std::stop_token stop) {
  std::atomic<std::uint32_t> stopped{0};
  static_assert(sizeof stopped == sizeof(std::uint32_t));
  const std::stop_callback wake(stop, [&stopped] {
    stopped.store(1);
    syscall(SYS_futex, &stopped, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
  });
  const timespec deadline{static_cast<time_t>(deadlineNs / 1'000'000'000),
                          static_cast<long>(deadlineNs % 1'000'000'000)};
  while (stopped.load() == 0 && monotonicNanoseconds() < deadlineNs) {
    // Returns at the deadline (ETIMEDOUT), when woken, when the word was
    // set already (EAGAIN) or for a signal (EINTR): the loop tells which.
    if (syscall(SYS_futex, &stopped, FUTEX_WAIT_BITSET_PRIVATE, 0, &deadline, nullptr,
                FUTEX_BITSET_MATCH_ANY) != 0 &&
        errno == ETIMEDOUT) {
      break;
    }
  }
  return !stop.stop_requested();
}

#else

bool waitUntil(std::int64_t deadlineNs, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  const std::chrono::steady_clock::time_point deadline{std::chrono::nanoseconds(deadlineNs)};
  woken.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

#endif

}  // namespace host
