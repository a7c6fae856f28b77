// The recording's clock: monotonic time and sleeping to absolute deadlines.
#pragma once

#include <chrono>

namespace recording {

using Nanos = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time; only differences mean anything.
  virtual Nanos now() = 0;
  // Sleeps until now() reaches `deadline`. May return earlier (a signal);
  // callers check the time again.
  virtual void sleepUntil(Nanos deadline) = 0;
};

// The host's monotonic clock (CLOCK_MONOTONIC). A signal ends a sleep early.
class SteadyClock final : public Clock {
 public:
  Nanos now() override;
  void sleepUntil(Nanos deadline) override;
};

}  // namespace recording
