/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// A counter's frequency from its watch's events: the pulses counted (the
// 64-bit totals) over a gate of at least the gate time, divided by the time
// between the gate's two reads. A gate in which any read was marked
// ambiguous (it may have missed whole wraps) gives no figure, only the mark.
#pragma once

#include <cstdint>
#include <optional>

#include "library/ormlink_events.h"

namespace ormpanel {

struct FrequencyReading {
  std::optional<double> hertz;  // none when the gate was ambiguous
  double uncertainty = 0;       // +/- Hz
  bool ambiguous = false;
};

// A counter set just before its watch began takes its load at its next
// clock pulse: the count read at the start may still be the old one. With
// `settle`, counting starts at the first read after the start that is not
// ambiguous instead, and the steps to it (load included) are not counted.
class FrequencyGate {
 public:
  FrequencyGate(std::int64_t gateNs, bool settle) : gateNs_(gateNs), settle_(settle) {}
  // Takes a state or counter event of the gate's counter; a reading when it
  // closes a gate (the next gate starts at it). `failedPolls`: the watch's
  // failed polls counted before the event's poll.
  std::optional<FrequencyReading> add(const OrmEvent& event, std::uint64_t failedPolls);
  // The watch sends a counter only when it changes. Told the watch's polls
  // and failed polls, counted before the events of those polls were all
  // taken: when the good polls since the last change span a gate, each of
  // them read the counter unchanged and it counted nothing: 0 Hz (said
  // once; the next change starts a gate afresh). Polls that did not happen
  // (a busy machine) or failed are never taken for a counter standing still.
  std::optional<FrequencyReading> unchanged(std::uint64_t polls, std::uint64_t failedPolls,
                                            std::int64_t intervalNs);
  // The pulses counted, from the event's total.
  std::uint64_t total(const OrmEvent& event) const { return event.total - base_; }

 private:
  std::int64_t gateNs_;
  bool settle_;
  bool settling_ = false;
  std::uint64_t base_ = 0;
  std::optional<OrmEvent> first_;
  bool ambiguous_ = false;
  std::uint64_t lastPoll_ = 0;      // the poll that read the last change
  std::uint64_t failedAtLast_ = 0;  // the watch's failed polls before it
  bool still_ = false;              // 0 Hz was said since the last change
};

}  // namespace ormpanel
