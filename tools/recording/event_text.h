/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// A watch's events as text: one JSON object an event, or rows for a person.
//
// JSON (one object a line): seq, type (state, edge, counter, departed,
// arrived, lost), t_mono_ns, t_utc (ISO 8601, UTC, to the nanosecond),
// gap_ns, late; edges add line, edge (rising or falling) and line_seq;
// counter events add block, counter, raw, total and ambiguous; a state adds
// lines (a number, bit n line n) for the lines or block, counter, raw and
// total for a counter; lost adds lost.
//
// Rows, with the time since the watch's first event:
//   "   0.000000 s  0x0000"                                    the lines' state
//   "   0.512034 s  0x0000 -> 0x0005  up: 0 2"                 the edges of one poll
//   "   0.512034 s  counter 0:1 = 998  total 2"                a counter
//   "   0.731002 s  0x0005 -> 0x0004  down: 0  late (gap 35.000 ms)"
//   "   0.900000 s  counter 0:1 = 3  total 65535  ambiguous"
//   "   1.000000 s  12 events lost"
//   "   2.000000 s  the board left" / "the board is back"
#pragma once

#include <cstdint>
#include <string>

#include "library/ormlink_events.h"

namespace recording {

// {"seq":3,"type":"edge",...}, without a line end.
std::string eventJson(const OrmEvent& event);

// "2026-12-17T02:25:31.000000042Z".
std::string utcNanos(std::int64_t nanosSinceEpoch);

class EventRows {
 public:
  // lineBytes: how wide the line image is printed (two digits a byte).
  explicit EventRows(std::size_t lineBytes) : lineBytes_(lineBytes) {}

  // The rows completed by this event (each ending in a line end); the edges
  // of one poll wait for the poll's last edge (or pending()).
  std::string add(const OrmEvent& event);
  // The row still waiting, if any: call when no event follows at once.
  std::string pending();

  // Polls that changed a line.
  std::uint64_t changes() const { return changes_; }

 private:
  std::string stamp(std::int64_t mono) const;
  std::string image(std::uint64_t lines) const;
  static std::string marks(const OrmEvent& event);

  std::size_t lineBytes_;
  bool started_ = false;
  std::int64_t start_ = 0;
  std::uint64_t lines_ = 0;
  // The edges of the poll being gathered.
  bool gathering_ = false;
  OrmEvent poll_{};
  std::uint64_t before_ = 0;
  std::string up_, down_;
  std::uint64_t changes_ = 0;
};

}  // namespace recording
