/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// A 16-bit 8254 count extended to a 64-bit total of clock pulses, from reads
// of the count. Between two reads the count moves on by less than one wrap as
// far as the reads can tell: the total is exact while reads are less than
// half a wrap apart. A read whose step, or the pulses the counter's rate
// would give over its gap, reach half a wrap is marked ambiguous: whole
// wraps may be missing from the total.
//
// Pulses per wrap: 65536 in modes 0 and 4 (the count runs down through 0 and
// on from 0xFFFF), the load in mode 2 (the count runs from the load down to
// 1 and reloads), half the load in mode 3 (the count runs down by two from
// the load to 2 and reloads at each half of the square wave).
#pragma once

#include <cstdint>

#include "library/watch_plan.h"

namespace ormlink {

class CounterExtension {
 public:
  explicit CounterExtension(const CounterPlan& plan);

  // The first read, and the first after the board came back: where counting
  // goes on from. The total is kept.
  void restart(std::uint16_t raw);

  struct Step {
    std::uint64_t pulses;  // added to the total
    bool ambiguous;
  };
  // A later read, gapNs after the previous one.
  Step update(std::uint16_t raw, std::int64_t gapNs);

  std::uint64_t total() const { return total_; }
  std::uint32_t wrap() const { return wrap_; }

 private:
  // Pulses since the last reload or wrap that the count shows.
  std::uint32_t position(std::uint16_t raw) const;

  std::uint8_t mode_;
  std::uint32_t load_;
  std::uint32_t wrap_;
  double maxRatePerNs_;  // 0: not given
  double observedRatePerNs_ = 0;
  std::uint32_t lastPosition_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace ormlink
