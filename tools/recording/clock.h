/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The recording's clock: monotonic time and sleeping to absolute deadlines.
#pragma once

#include <chrono>
#include <string>

namespace recording {

using Nanos = std::chrono::nanoseconds;
// A time of day, for when a recording started.
using WallTime = std::chrono::system_clock::time_point;

// "2026-12-17T02:25:31.123456Z": UTC, ISO 8601, to the microsecond.
std::string utcTimestamp(WallTime time);

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time; only differences mean anything.
  virtual Nanos now() = 0;
  // Sleeps until now() reaches `deadline`. May return earlier (a signal);
  // callers check the time again.
  virtual void sleepUntil(Nanos deadline) = 0;
  // The time of day (the system's real-time clock), read with now() when a
  // recording starts.
  virtual WallTime wallNow() { return std::chrono::system_clock::now(); }
};

// The host's monotonic clock (CLOCK_MONOTONIC). A signal ends a sleep early.
class SteadyClock final : public Clock {
 public:
  Nanos now() override;
  void sleepUntil(Nanos deadline) override;
};

}  // namespace recording
