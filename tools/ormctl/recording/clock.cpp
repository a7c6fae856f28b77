#include "tools/ormctl/recording/clock.h"

#include <time.h>

namespace recording {

Nanos SteadyClock::now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::chrono::seconds(ts.tv_sec) + Nanos(ts.tv_nsec);
}

void SteadyClock::sleepUntil(Nanos deadline) {
  if (deadline.count() <= 0) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds.count());
  ts.tv_nsec = static_cast<long>((deadline - seconds).count());
  // An absolute deadline: time spent before the call does not add up. EINTR
  // (a signal) returns at once; the caller decides whether to sleep again.
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

}  // namespace recording
