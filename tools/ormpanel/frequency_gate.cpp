// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormpanel/frequency_gate.h"

namespace ormpanel {

std::optional<FrequencyReading> FrequencyGate::add(const OrmEvent& event) {
  // A state starts the count afresh (the watch began, or the board came back).
  if (event.kind == ORM_EVENT_STATE || !first_) {
    first_ = event;
    ambiguous_ = false;
    settling_ = settle_;
    base_ = settle_ ? event.total : 0;
    return std::nullopt;
  }
  if (event.kind != ORM_EVENT_COUNTER) return std::nullopt;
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

}  // namespace ormpanel
