// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormpanel/frequency_gate.h"

#include <algorithm>
#include <utility>

namespace ormpanel {

std::optional<FrequencyReading> FrequencyGate::add(const OrmEvent& event,
                                                   std::uint64_t failedPolls) {
  lastPoll_ = event.poll;
  failedAtLast_ = failedPolls;
  const bool wasStill = std::exchange(still_, false);
  // A state starts the count afresh (the watch began, or the board came back).
  if (event.kind == ORM_EVENT_STATE || !first_) {
    first_ = event;
    ambiguous_ = false;
    settling_ = settle_;
    base_ = settle_ ? event.total : 0;
    return std::nullopt;
  }
  if (event.kind != ORM_EVENT_COUNTER) return std::nullopt;
  if (wasStill && !settling_) {
    // Counting again: a gate across the time it stood still would show an
    // average of both, so the gate starts here.
    first_ = event;
    ambiguous_ = false;
    return std::nullopt;
  }
  if (settling_) {
    // The step across the load (and the rate it seemed to show) makes the
    // reads after it ambiguous: counting starts at the first clear one.
    first_ = event;
    base_ = event.total;
    if (event.ambiguous != 0) return FrequencyReading{std::nullopt, 0, true};
    settling_ = false;
    return std::nullopt;
  }
  ambiguous_ = ambiguous_ || event.ambiguous != 0;
  if (event.t_mono_ns - first_->t_mono_ns < gateNs_) return std::nullopt;
  FrequencyReading reading;
  reading.ambiguous = ambiguous_;
  OrmMeasurement measured{};
  if (!ambiguous_ && ormFrequencyFromEvents(&*first_, &event, &measured) == ORM_SUCCESS) {
    reading.hertz = measured.value;
    reading.uncertainty = measured.uncertainty;
  }
  first_ = event;
  ambiguous_ = false;
  return reading;
}

std::optional<FrequencyReading> FrequencyGate::unchanged(std::uint64_t polls,
                                                         std::uint64_t failedPolls,
                                                         std::int64_t intervalNs) {
  if (!first_ || settling_ || still_ || polls <= lastPoll_ || intervalNs <= 0) return std::nullopt;
  // Failed polls since the change read nothing (those counted before its
  // poll but after the count it was given are taken as since: fewer good
  // polls, never more).
  const std::uint64_t failedSince = failedPolls - std::min(failedAtLast_, failedPolls);
  const std::uint64_t since = polls - lastPoll_;
  if (since <= failedSince) return std::nullopt;
  const std::uint64_t good = since - failedSince;
  const auto gatePolls = static_cast<std::uint64_t>((gateNs_ + intervalNs - 1) / intervalNs);
  if (good < gatePolls) return std::nullopt;
  still_ = true;
  return FrequencyReading{0.0, 1e9 / static_cast<double>(gateNs_), false};
}

}  // namespace ormpanel
