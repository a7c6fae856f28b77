// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "library/counter_extension.h"

namespace ormlink {
namespace {

constexpr std::uint32_t kFullCount = 0x10000;

std::uint32_t wrapOf(const CounterPlan& plan) {
  switch (plan.mode) {
    case 2:
      return plan.load;
    case 3:
      return plan.load / 2;
    default:
      return kFullCount;
  }
}

}  // namespace

CounterExtension::CounterExtension(const CounterPlan& plan)
    : mode_(plan.mode),
      load_(plan.load),
      wrap_(wrapOf(plan)),
      maxRatePerNs_(plan.maxRateHz / 1e9) {}

std::uint32_t CounterExtension::position(std::uint16_t raw) const {
  // A count of 0 is the chip's 65536. A count above the load (read before
  // the load took effect) is taken modulo the load, as it would run.
  const std::int64_t count = raw == 0 ? kFullCount : raw;
  const auto below = [](std::int64_t value, std::int64_t modulus) {
    return static_cast<std::uint32_t>(((value % modulus) + modulus) % modulus);
  };
  switch (mode_) {
    case 2:
      return below(load_ - count, load_);
    case 3:
      return below(load_ - count, load_) / 2;
    default:
      return below(kFullCount - count, kFullCount);
  }
}

void CounterExtension::restart(std::uint16_t raw) {
  lastPosition_ = position(raw);
  observedRatePerNs_ = 0;
}

CounterExtension::Step CounterExtension::update(std::uint16_t raw, std::int64_t gapNs) {
  const std::uint32_t now = position(raw);
  const std::uint32_t pulses = (now + wrap_ - lastPosition_) % wrap_;
  lastPosition_ = now;
  total_ += pulses;
  const double gap = gapNs > 0 ? static_cast<double>(gapNs) : 0.0;
  // The rate that may have run over the gap: the one given, else the
  // previous step's (this step's own cannot show wraps it missed).
  const double rate = maxRatePerNs_ > 0 ? maxRatePerNs_ : observedRatePerNs_;
  const double half = wrap_ / 2.0;
  const bool ambiguous = pulses >= half || rate * gap >= half;
  if (gap > 0) observedRatePerNs_ = pulses / gap;
  return {pulses, ambiguous};
}

}  // namespace ormlink
