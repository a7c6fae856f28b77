// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// A watch's events as text: the JSON object of each kind of event, and the
// rows, where the edges of one poll make one row (also across reads).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/recording/event_text.h"

namespace {

using namespace recording;

// The rows print time relative to this start and the JSON prints it as it is: the same instant is
// 0.000000 s in a row and 5000000000 in an object.
constexpr std::int64_t kStart = 5'000'000'000;
// The last 42 ns show that the time of day keeps all nine decimals; rounding to microseconds would
// lose them.
constexpr std::int64_t kUtc = 1'797'474'331'000'000'042;  // 2026-12-17T02:25:31.000000042Z

// `after` moves both clocks alike, so the two times of an event agree. The fields of one kind stay
// zero here, and the helpers below fill them in. Only an event at offset 0 has no gap.
OrmEvent event(UInt8 kind, UInt8 source, std::uint64_t seq, std::int64_t after) {
  OrmEvent e{};
  e.size = sizeof e;
  e.kind = kind;
  e.source = source;
  e.seq = seq;
  e.t_mono_ns = kStart + after;
  e.t_utc_ns = kUtc + after;
  e.gap_ns = after == 0 ? 0 : 10'000'000;
  return e;
}

OrmEvent linesState(std::uint64_t seq, std::int64_t after, std::uint64_t lines) {
  OrmEvent e = event(ORM_EVENT_STATE, ORM_SOURCE_LINES, seq, after);
  e.lines = lines;
  e.lines_mask = 0xFFFF;
  return e;
}

OrmEvent edge(std::uint64_t seq, std::int64_t after, UInt8 line, bool rising, bool late = false) {
  OrmEvent e = event(ORM_EVENT_EDGE, ORM_SOURCE_LINES, seq, after);
  e.line = line;
  e.rising = rising ? 1 : 0;
  e.line_seq = 1;
  e.late = late ? 1 : 0;
  if (late) e.gap_ns = 35'000'000;
  return e;
}

// Serves both the opening state of a counter and its later changes, which carry the same fields;
// `kind` tells them apart.
OrmEvent count(UInt8 kind, std::uint64_t seq, std::int64_t after, UInt16 raw, std::uint64_t total,
               bool ambiguous = false) {
  OrmEvent e = event(kind, ORM_SOURCE_COUNTER, seq, after);
  e.block = 2;
  e.counter = 1;
  e.raw = raw;
  e.total = total;
  e.ambiguous = ambiguous ? 1 : 0;
  return e;
}

TEST(EventText, JsonOfEachKind) {
  OrmEvent lost = event(ORM_EVENT_LOST, ORM_SOURCE_BOARD, 0, 30'000'000);
  lost.lost = 12;
  // Fits only events 10 ms after the start that are not late; the cases at other offsets spell
  // their times out.
  const std::string common = R"("t_mono_ns":5010000000,"t_utc":"2026-12-17T02:25:31.010000042Z",)"
                             R"("gap_ns":10000000,"late":false)";
  // Both state objects have the same type, and the source decides whether lines or a counter
  // follow. The total 4294967297 is 2^32 + 1, which 32 bits would cut to 1.
  const struct {
    OrmEvent event;
    std::string json;
  } cases[] = {
      {linesState(1, 0, 0x8001),
       R"({"seq":1,"type":"state","t_mono_ns":5000000000,"t_utc":"2026-12-17T02:25:31.000000042Z",)"
       R"("gap_ns":0,"late":false,"lines":32769,"lines_mask":65535})"},
      {count(ORM_EVENT_STATE, 2, 0, 1000, 0),
       R"({"seq":2,"type":"state","t_mono_ns":5000000000,"t_utc":"2026-12-17T02:25:31.000000042Z",)"
       R"("gap_ns":0,"late":false,"block":2,"counter":1,"raw":1000,"total":0})"},
      {edge(3, 10'000'000, 9, false),
       R"({"seq":3,"type":"edge",)" + common + R"(,"line":9,"edge":"falling","line_seq":1})"},
      {count(ORM_EVENT_COUNTER, 4, 10'000'000, 65535, 4294967297, true),
       R"({"seq":4,"type":"counter",)" + common +
           R"(,"block":2,"counter":1,"raw":65535,"total":4294967297,"ambiguous":true})"},
      {event(ORM_EVENT_DEPARTED, ORM_SOURCE_BOARD, 5, 10'000'000),
       R"({"seq":5,"type":"departed",)" + common + "}"},
      {event(ORM_EVENT_ARRIVED, ORM_SOURCE_BOARD, 6, 10'000'000),
       R"({"seq":6,"type":"arrived",)" + common + "}"},
      {lost,
       R"({"seq":0,"type":"lost","t_mono_ns":5030000000,"t_utc":"2026-12-17T02:25:31.030000042Z",)"
       R"("gap_ns":10000000,"late":false,"lost":12})"},
  };
  for (const auto& c : cases) EXPECT_EQ(eventJson(c.event), c.json);
  // One nanosecond before 1970 must round down to the previous second; division towards zero would
  // give second 0 with a negative fraction.
  EXPECT_EQ(utcNanos(-1), "1969-12-31T23:59:59.999999999Z");
}

// The edges of one poll make one row even when a read ends between them;
// a counter or the next poll ends the row.
TEST(EventText, RowsGatherTheEdgesOfOnePoll) {
  EventRows rows(2);
  std::string text;
  const std::vector<OrmEvent> first = {linesState(1, 0, 0x0000),
                                       count(ORM_EVENT_STATE, 2, 0, 1000, 0),
                                       edge(3, 512'034'000, 0, true)};
  for (const OrmEvent& e : first) text += rows.add(e);
  // The next read brings the poll's second edge.
  text += rows.add(edge(4, 512'034'000, 9, true));
  // Has the same time as the two edges, yet their row must come out before this one.
  text += rows.add(count(ORM_EVENT_COUNTER, 5, 512'034'000, 998, 2));
  text += rows.add(edge(6, 731'002'000, 0, false, true));
  text += rows.pending();
  text += rows.pending();  // nothing left
  OrmEvent lost = event(ORM_EVENT_LOST, ORM_SOURCE_BOARD, 0, 800'000'000);
  lost.lost = 12;
  text += rows.add(lost);
  text += rows.add(count(ORM_EVENT_COUNTER, 7, 900'000'000, 3, 65535, true));
  text += rows.add(event(ORM_EVENT_DEPARTED, ORM_SOURCE_BOARD, 8, 1'000'000'000));
  text += rows.add(event(ORM_EVENT_ARRIVED, ORM_SOURCE_BOARD, 9, 2'000'000'000));
  // A state stands alone as 0x0001, not as a change from the 0x0200 known before the board left.
  text += rows.add(linesState(10, 2'000'000'000, 0x0001));
  EXPECT_EQ(text,
            "   0.000000 s  0x0000\n"
            "   0.000000 s  counter 2:1 = 1000  total 0\n"
            "   0.512034 s  0x0000 -> 0x0201  up: 0 9\n"
            "   0.512034 s  counter 2:1 = 998  total 2\n"
            "   0.731002 s  0x0201 -> 0x0200  down: 0  late (gap 35.000 ms)\n"
            "   0.800000 s  12 events lost\n"
            "   0.900000 s  counter 2:1 = 3  total 65535  ambiguous\n"
            "   1.000000 s  the board left\n"
            "   2.000000 s  the board is back\n"
            "   2.000000 s  0x0001\n");
  // Three edges went in, so the count is not one per edge: the two at 0.512034 s share a row.
  EXPECT_EQ(rows.changes(), 2u);
}

}  // namespace
