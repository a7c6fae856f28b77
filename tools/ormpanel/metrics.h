/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The Prometheus text exposition of the panel: the boards from a snapshot,
// the request totals and the poll time as a histogram.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "tools/ormpanel/snapshot.h"

namespace ormpanel {

class PollHistogram {
 public:
  // Upper bounds of the buckets, in seconds (then +Inf).
  static constexpr std::array<double, 10> kBounds{0.0005, 0.001, 0.002, 0.005, 0.01,
                                                  0.02,   0.05,  0.1,   0.25,  1.0};
  void observe(std::chrono::nanoseconds duration);
  // The histogram's lines under `name`.
  std::string render(std::string_view name) const;

 private:
  mutable std::mutex mutex_;
  std::array<std::uint64_t, kBounds.size()> buckets_{};  // not cumulative
  std::uint64_t count_ = 0;
  double sum_ = 0;
};

struct Metrics {
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> failures{0};           // answered with a status of 400 or more
  std::atomic<std::uint64_t> discoveryFailures{0};  // looks for boards that failed
  PollHistogram pollTime;
};

// A label value with '\', '"' and newline escaped.
std::string escapeLabel(std::string_view value);

std::string renderMetrics(const Snapshot& snapshot, const Metrics& metrics);

}  // namespace ormpanel
