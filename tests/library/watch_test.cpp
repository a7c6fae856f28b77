// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The event engine on the simulated bus. The bus clock is virtual: a test
// moves it and waits for the watch's poll at the new time, so every poll
// happens at a known moment and the boards' signals (square waves on input
// lines, counters at a set clock rate) are known at each one.
#include <poll.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <thread>
#include <vector>

#include "host/boards/programmed_board.h"
#include "library/ormlink_events.h"
#include "tests/library/board_fixture.h"

namespace ormlink_test {
namespace {

using std::chrono::milliseconds;

// The records' layout is part of the interface (bindings such as Python's
// ctypes describe it field by field): fields are only ever added at the end.
static_assert(sizeof(OrmEvent) == ORM_EVENT_MIN_SIZE && sizeof(OrmEvent) == 128);
static_assert(offsetof(OrmEvent, kind) == 4 && offsetof(OrmEvent, raw) == 12);
static_assert(offsetof(OrmEvent, seq) == 16 && offsetof(OrmEvent, t_mono_ns) == 32);
static_assert(offsetof(OrmEvent, total) == 64 && offsetof(OrmEvent, lost) == 88);
static_assert(sizeof(OrmWatchConfig) == 88 && offsetof(OrmWatchConfig, interval_ns) == 24);
static_assert(offsetof(OrmWatchConfig, counters) == 40 && offsetof(OrmWatchConfig, flags) == 52);
static_assert(offsetof(OrmWatchConfig, polls) == 56 && offsetof(OrmWatchConfig, reserved) == 64);
static_assert(offsetof(OrmEvent, poll) == 96);
static_assert(sizeof(OrmWatchCounter) == 16 && offsetof(OrmWatchCounter, max_rate_hz) == 8);
static_assert(sizeof(OrmWatchStats) == 80 && sizeof(OrmMeasurement) == 32);
constexpr std::int64_t kMs = 1'000'000;

host::DeviceLocation at(const char* name) {
  return *host::parseLocationName(name);
}

// Closes the watch when the test ends, whatever it asserted.
struct WatchHandle {
  OrmWatch* watch = nullptr;
  ~WatchHandle() { ormWatchClose(watch); }
  OrmWatch* get() const { return watch; }
};

class WatchTest : public BoardTest {
 protected:
  sim::BoardId plugAt(UInt16 productID, const char* location, std::string serial = {}) {
    return bus().plugAt(std::make_unique<boards::ProgrammedBoard>(kVendor, productID), at(location),
                        std::move(serial));
  }
  template <class Edit>
  void editBoard(sim::BoardId board, Edit edit) {
    bus().withModel<boards::ProgrammedBoard>(board, edit);
  }

  static OrmWatchConfig config(const char* location, std::int64_t intervalNs) {
    OrmWatchConfig config;
    ormWatchConfigInit(&config);
    config.location = location;
    config.interval_ns = intervalNs;
    return config;
  }

  // Measures counter 2:0 of the board at 1-3 (mode 3, clocked at 250 kHz)
  // over a 100 ms gate, polled every millisecond.
  static void expect250kHzOver100ms() {
    const OrmWatchCounter counter{2, 0, 3, 0, 0, 0};
    OrmWatchConfig settings = config("1-3", kMs);
    settings.counters = &counter;
    settings.counter_count = 1;
    OrmMeasurement frequency{};
    ASSERT_EQ(ormMeasureFrequency(&settings, 100 * kMs, &frequency), ORM_SUCCESS);
    EXPECT_NEAR(frequency.value, 250'000.0, frequency.uncertainty + 1e-6);
    EXPECT_GE(frequency.elapsed_ns, 100 * kMs);
  }

  static OrmWatchStats stats(OrmWatch* watch) {
    OrmWatchStats stats{};
    stats.size = sizeof stats;
    EXPECT_EQ(ormWatchGetStats(watch, &stats), ORM_SUCCESS);
    return stats;
  }

  // Moves the bus clock and waits (on the wall clock, generously) until the
  // watch has made its poll at the new time.
  void step(OrmWatch* watch, milliseconds by) {
    const std::uint64_t before = stats(watch).polls;
    bus().advance(by);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (stats(watch).polls == before) {
      ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the watch did not poll";
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  void steps(OrmWatch* watch, int count, milliseconds by) {
    for (int i = 0; i < count; ++i) step(watch, by);
  }

  static std::vector<OrmEvent> drain(OrmWatch* watch) {
    std::vector<OrmEvent> all;
    OrmEvent events[16];
    UInt32 count = 0;
    do {
      EXPECT_EQ(ormWatchRead(watch, events, 16, sizeof(OrmEvent), 0, &count), ORM_SUCCESS);
      all.insert(all.end(), events, events + count);
    } while (count > 0);
    return all;
  }

  static std::vector<OrmEvent> ofKind(const std::vector<OrmEvent>& events, UInt8 kind) {
    std::vector<OrmEvent> chosen;
    for (const OrmEvent& event : events)
      if (event.kind == kind) chosen.push_back(event);
    return chosen;
  }
};

// A square wave of 20 ms on line 5, polled every ms: an edge every 10 ms,
// alternating, first rising, each at the poll that first sees it, with its
// gap; line 6 never changes. The initial state comes first.
TEST_F(WatchTest, EdgesFollowASquareWave) {
  const auto board = plugAt(kTavro, "1-3");
  editBoard(board, [](auto& b) { b.dio().setSquareWave(5, std::chrono::microseconds(20000)); });
  OrmWatchConfig settings = config("1-3", kMs);
  settings.lines = 0x60;
  WatchHandle watch;
  ASSERT_EQ(ormWatchOpen(&settings, &watch.watch), ORM_SUCCESS);
  steps(watch.get(), 100, milliseconds(1));
  const std::vector<OrmEvent> events = drain(watch.get());

  ASSERT_EQ(events.size(), 11u);
  const OrmEvent& state = events[0];
  EXPECT_EQ(state.kind, ORM_EVENT_STATE);
  EXPECT_EQ(state.source, ORM_SOURCE_LINES);
  EXPECT_EQ(state.lines, 0u);
  EXPECT_EQ(state.lines_mask, 0x60u);
  EXPECT_EQ(state.seq, 1u);
  const auto utcNow = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  EXPECT_LT(std::llabs(state.t_utc_ns - state.t_mono_ns - utcNow), 60'000 * kMs);
  for (std::size_t i = 1; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    const OrmEvent& edge = events[i];
    EXPECT_EQ(edge.kind, ORM_EVENT_EDGE);
    EXPECT_EQ(edge.line, 5);
    EXPECT_EQ(edge.rising, i % 2 == 1 ? 1 : 0);
    EXPECT_EQ(edge.seq, i + 1);
    EXPECT_EQ(edge.line_seq, i);
    EXPECT_EQ(edge.t_mono_ns - state.t_mono_ns, static_cast<std::int64_t>(10 * i) * kMs);
    EXPECT_EQ(edge.t_utc_ns - edge.t_mono_ns, state.t_utc_ns - state.t_mono_ns);
    EXPECT_EQ(edge.gap_ns, kMs);
    EXPECT_EQ(edge.late, 0);
  }

  OrmMeasurement period{};
  ASSERT_EQ(ormPeriodFromEdges(events.data(), static_cast<UInt32>(events.size()), sizeof(OrmEvent),
                               &period),
            ORM_SUCCESS);
  EXPECT_DOUBLE_EQ(period.value, 0.020);
  EXPECT_EQ(period.count, 4u);  // five rising edges
  EXPECT_DOUBLE_EQ(period.uncertainty, 0.001 / 4);
}

// Totals of clock pulses across many wraps, in every counted mode, written
// through the board table while the watch runs: exactly the rate times the
// time, never ambiguous; the frequency from the first and last reads is the
// rate within its uncertainty.
TEST_F(WatchTest, CounterTotalsFollowTheClockAcrossWraps) {
  struct Case {
    UInt8 mode;
    UInt32 load;
    std::uint32_t clockHz;
    std::uint64_t wraps;  // in the second watched
  };
  for (const Case& c : {Case{0, 0, 1'000'000, 15}, Case{4, 1000, 1'000'000, 15},
                        Case{2, 1000, 10'000, 10}, Case{3, 1000, 10'000, 20}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    sim::bus().reset();
    ASSERT_EQ(queryDevices(), 0);
    const auto board = plugAt(kTavro, "1-3");
    editBoard(board, [&](auto& b) { b.setCounterClockHz(c.clockHz); });
    ASSERT_EQ(queryDevices(), 1);
    ASSERT_EQ(CTR_8254ModeLoad(0, 1, 2, c.mode, static_cast<UInt16>(c.load)), ORM_SUCCESS);
    bus().advance(milliseconds(1));  // the load takes a clock
    const OrmWatchCounter counter{1, 2, c.mode, 0, c.load, 0};
    OrmWatchConfig settings = config("1-3", 10 * kMs);
    settings.counters = &counter;
    settings.counter_count = 1;
    WatchHandle watch;
    ASSERT_EQ(ormWatchOpen(&settings, &watch.watch), ORM_SUCCESS);
    steps(watch.get(), 100, milliseconds(10));
    UInt16 raw = 0;
    ASSERT_EQ(CTR_8254Read(0, 1, 2, &raw), ORM_SUCCESS);  // the table's call, meanwhile

    const std::vector<OrmEvent> events = drain(watch.get());
    ASSERT_EQ(events.size(), 101u);
    EXPECT_EQ(events.front().kind, ORM_EVENT_STATE);
    EXPECT_EQ(events.front().total, 0u);
    for (const OrmEvent& event : events) EXPECT_EQ(event.ambiguous, 0);
    const OrmEvent& last = events.back();
    EXPECT_EQ(last.kind, ORM_EVENT_COUNTER);
    EXPECT_EQ(last.block, 1);
    EXPECT_EQ(last.counter, 2);
    EXPECT_EQ(last.raw, raw);
    EXPECT_EQ(last.total, c.clockHz);
    const std::uint32_t wrap = c.mode == 2 ? c.load : c.mode == 3 ? c.load / 2 : 65536;
    EXPECT_EQ(last.total / wrap, c.wraps);

    OrmMeasurement frequency{};
    ASSERT_EQ(ormFrequencyFromEvents(&events.front(), &last, &frequency), ORM_SUCCESS);
    EXPECT_NEAR(frequency.value, c.clockHz, frequency.uncertainty);
    EXPECT_EQ(frequency.elapsed_ns, 1000 * kMs);
    EXPECT_EQ(frequency.count, c.clockHz);
  }
}

// The half-wrap rule: a read is ambiguous when its step, or the rate seen so
// far (or the one given) over its gap, reaches half a wrap.
TEST_F(WatchTest, AmbiguousWhenHalfAWrapMayHavePassed) {
  struct Case {
    const char* what;
    double maxRateHz;
    milliseconds gap;
    bool ambiguous;
    std::uint64_t added;  // pulses the total gains at that read
  };
  // Mode 2, load 1000 at 10 kHz: 100 pulses a 10 ms poll, a wrap 100 ms.
  for (const Case& c :
       {Case{"a step under half a wrap", 0, milliseconds(40), false, 400},
        Case{"a step of half a wrap or more", 0, milliseconds(60), true, 600},
        Case{"a whole wrap and more: the step looks small", 0, milliseconds(110), true, 100},
        Case{"the rate given reaches half a wrap", 50'000, milliseconds(10), true, 100}}) {
    SCOPED_TRACE(c.what);
    sim::bus().reset();
    ASSERT_EQ(queryDevices(), 0);
    const auto board = plugAt(kTavro, "1-3");
    editBoard(board, [](auto& b) { b.setCounterClockHz(10'000); });
    ASSERT_EQ(queryDevices(), 1);
    ASSERT_EQ(CTR_8254ModeLoad(0, 0, 0, 2, 1000), ORM_SUCCESS);
    bus().advance(milliseconds(1));
    const OrmWatchCounter counter{0, 0, 2, 0, 1000, c.maxRateHz};
    OrmWatchConfig settings = config("1-3", 10 * kMs);
    settings.counters = &counter;
    settings.counter_count = 1;
    WatchHandle watch;
    ASSERT_EQ(ormWatchOpen(&settings, &watch.watch), ORM_SUCCESS);
    step(watch.get(), milliseconds(10));  // the rate is seen
    step(watch.get(), c.gap);
    const std::vector<OrmEvent> counts = ofKind(drain(watch.get()), ORM_EVENT_COUNTER);
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0].ambiguous, c.maxRateHz > 0 ? 1 : 0);
    EXPECT_EQ(counts[1].ambiguous, c.ambiguous ? 1 : 0);
    EXPECT_EQ(counts[1].total - counts[0].total, c.added);
  }
}

// A poll more than 1.5 intervals after the previous one is late, and so are
// its events; exactly 1.5 is not. A late poll that saw nothing passes its
// mark to the next event.
TEST_F(WatchTest, LateMarksUnderASlowPoll) {
  const auto board = plugAt(kTavro, "1-3");
  editBoard(board, [](auto& b) { b.dio().setSquareWave(0, std::chrono::microseconds(2000)); });
  OrmWatchConfig settings = config("1-3", 2 * kMs);
  settings.lines = 0x1;
  WatchHandle watch;
  ASSERT_EQ(ormWatchOpen(&settings, &watch.watch), ORM_SUCCESS);
  // The line flips every ms: a poll after an odd number of ms sees an edge.
  step(watch.get(), milliseconds(3));  // 1.5 intervals
  step(watch.get(), milliseconds(5));  // 2.5 intervals
  step(watch.get(), milliseconds(3));  // from 8 to 11: back on the grid at 10 and 12
  step(watch.get(), milliseconds(4));  // late, and an even number of flips: no edge
  step(watch.get(), milliseconds(1));  // on time, but after a late poll that saw nothing
  step(watch.get(), milliseconds(2));  // on time, nothing changed: the mark was passed on
  step(watch.get(), milliseconds(3));
  const std::vector<OrmEvent> edges = ofKind(drain(watch.get()), ORM_EVENT_EDGE);
  ASSERT_EQ(edges.size(), 5u);
  struct Expected {
    std::int64_t gapMs;
    UInt8 late;
  };
  const Expected expected[] = {{3, 0}, {5, 1}, {3, 0}, {1, 1}, {3, 0}};
  for (std::size_t i = 0; i < edges.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(edges[i].gap_ns, expected[i].gapMs * kMs);
    EXPECT_EQ(edges[i].late, expected[i].late);
  }
  EXPECT_EQ(stats(watch.get()).late_polls, 2u);
}

// A queue of 3: the oldest events go, a lost event says how many, the
// sequence numbers show the gap and the newest edge gives the line's level.
TEST_F(WatchTest, FullQueueDropsTheOldest) {
  const auto board = plugAt(kTavro, "1-3");
  editBoard(board, [](auto& b) { b.dio().setSquareWave(7, std::chrono::microseconds(2000)); });
  OrmWatchConfig settings = config("1-3", kMs);
  settings.lines = 0x80;
  settings.queue_size = 3;
  WatchHandle watch;
  ASSERT_EQ(ormWatchOpen(&settings, &watch.watch), ORM_SUCCESS);
  steps(watch.get(), 9, milliseconds(1));  // nine edges after the state
  const std::vector<OrmEvent> events = drain(watch.get());
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, ORM_EVENT_LOST);
  EXPECT_EQ(events[0].lost, 7u);
  EXPECT_EQ(events[0].seq, 0u);
  EXPECT_EQ(events[1].seq, 8u);
  EXPECT_EQ(events[3].seq, 10u);
  EXPECT_EQ(events[3].line_seq, 9u);
  EXPECT_EQ(events[3].rising, 1);  // nine flips from low
  EXPECT_EQ(stats(watch.get()).lost, 7u);
  EXPECT_EQ(stats(watch.get()).events, 10u);
}

// A sampling watch: one sample of the lines and one of the counter every
// poll, changed or not, on the interval's grid: the polls numbered 1, 2, 3...
// with none missing or repeated, each holding the square wave's level and
// the clock's total at its time; no edge or counter events.
TEST_F(WatchTest, SamplingWatchGivesEveryPollOnTheGrid) {
  const auto board = plugAt(kTavro, "1-3");
  editBoard(board, [](auto& b) {
    b.dio().setSquareWave(5, std::chrono::microseconds(6000));  // a flip every 3 ms
    b.setCounterClockHz(1'000'000);
  });
  ASSERT_EQ(queryDevices(), 1);
  ASSERT_EQ(CTR_8254ModeLoad(0, 0, 1, 0, 0), ORM_SUCCESS);
  bus().advance(milliseconds(6));  // the load takes a clock; the wave stays in step
  const OrmWatchCounter counter{0, 1, 0, 0, 0, 0};
  OrmWatchConfig settings = config("1-3", kMs);
  settings.flags = ORM_WATCH_SAMPLES;
  settings.lines = 0x60;
  settings.counters = &counter;
  settings.counter_count = 1;
  WatchHandle watch;
  ASSERT_EQ(ormWatchOpen(&settings, &watch.watch), ORM_SUCCESS);
  steps(watch.get(), 40, milliseconds(1));
  const std::vector<OrmEvent> events = drain(watch.get());

  EXPECT_TRUE(ofKind(events, ORM_EVENT_EDGE).empty());
  EXPECT_TRUE(ofKind(events, ORM_EVENT_COUNTER).empty());
  ASSERT_EQ(ofKind(events, ORM_EVENT_STATE).size(), 2u);
  const std::vector<OrmEvent> samples = ofKind(events, ORM_EVENT_SAMPLE);
  ASSERT_EQ(samples.size(), 2u * 41);
  const std::int64_t start = samples[0].t_mono_ns;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    const OrmEvent& sample = samples[i];
    const std::uint64_t poll = i / 2 + 1;
    const std::int64_t at = static_cast<std::int64_t>(poll - 1) * kMs;
    EXPECT_EQ(sample.poll, poll);
    EXPECT_EQ(sample.t_mono_ns - start, at);
    EXPECT_EQ(sample.late, 0);
    if (i % 2 == 0) {
      EXPECT_EQ(sample.source, ORM_SOURCE_LINES);
      EXPECT_EQ(sample.lines_mask, 0x60u);
      EXPECT_EQ(sample.lines, (at / (3 * kMs)) % 2 == 1 ? 0x20u : 0u);
    } else {
      EXPECT_EQ(sample.source, ORM_SOURCE_COUNTER);
      EXPECT_EQ(sample.block, 0);
      EXPECT_EQ(sample.counter, 1);
      EXPECT_EQ(sample.total, static_cast<std::uint64_t>(at / 1000));  // a pulse a microsecond
      EXPECT_EQ(sample.raw, static_cast<UInt16>(samples[1].raw - sample.total));
    }
  }
  EXPECT_EQ(stats(watch.get()).polls, 41u);
}

// An interval of 0 polls back to back (the bus clock stands still here, so
// no wait could end) and stops after the polls asked for: exactly that many
// requests. A failed request is a failed event in its poll's place; the
// polls after it go on.
TEST_F(WatchTest, SamplingWatchBackToBackStopsAfterItsPolls) {
  const auto board = plugAt(kTavro, "1-3");
  editBoard(board, [](auto& b) { b.dio().setInputLevels(std::array<std::uint8_t, 1>{0xA5}); });
  bus().editFaults(board, [](sim::BoardFaults& f) {
    f.requestFailures = {{3, host::kIOReturnNotResponding}};
  });
  OrmWatchConfig settings = config("1-3", 0);
  settings.flags = ORM_WATCH_SAMPLES;
  settings.polls = 6;
  settings.lines = 0xFF;
  WatchHandle watch;
  ASSERT_EQ(ormWatchOpen(&settings, &watch.watch), ORM_SUCCESS);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (stats(watch.get()).polls < 6) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the watch did not poll";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // room for a poll too many
  EXPECT_EQ(requests(board).size(), 6u);
  const std::vector<OrmEvent> events = drain(watch.get());
  std::vector<std::uint64_t> polls;
  for (const OrmEvent& event : events) {
    if (event.kind == ORM_EVENT_STATE) continue;
    EXPECT_EQ(event.late, 0);
    if (event.kind == ORM_EVENT_FAILED) {
      EXPECT_EQ(event.source, ORM_SOURCE_BOARD);
      polls.push_back(100 + event.poll);
      continue;
    }
    EXPECT_EQ(event.kind, ORM_EVENT_SAMPLE);
    EXPECT_EQ(event.lines, 0xA5u);
    polls.push_back(event.poll);
  }
  EXPECT_EQ(polls, (std::vector<std::uint64_t>{1, 2, 103, 4, 5, 6}));
  const OrmWatchStats counted = stats(watch.get());
  EXPECT_EQ(counted.polls, 6u);
  EXPECT_EQ(counted.failed_polls, 1u);
  EXPECT_EQ(counted.late_polls, 0u);
}

// The board leaves mid-watch and comes back at its place: departed, then
// arrived and the state again; the edges' line sequence goes on. A board of
// another model at the place is not the one watched.
TEST_F(WatchTest, FollowsTheBoardAcrossDepartureAndReturn) {
  auto board = plugAt(kTavro, "1-3", "T-1");
  OrmWatchConfig settings = config(nullptr, kMs);
  settings.serial = "T-1";
  settings.lines = 0x3;
  WatchHandle watch;
  ASSERT_EQ(ormWatchOpen(&settings, &watch.watch), ORM_SUCCESS);
  editBoard(board, [](auto& b) { b.dio().setInputLine(0, true); });
  step(watch.get(), milliseconds(1));
  bus().unplug(board);
  step(watch.get(), milliseconds(1));
  step(watch.get(), milliseconds(1));
  const auto stranger = plugAt(kZephal, "1-3", "T-1");  // no lines
  step(watch.get(), milliseconds(1));
  bus().unplug(stranger);
  board = plugAt(kTavro, "1-3", "T-1");
  editBoard(board, [](auto& b) { b.dio().setInputLine(1, true); });
  step(watch.get(), milliseconds(1));
  editBoard(board, [](auto& b) { b.dio().setInputLine(0, true); });
  step(watch.get(), milliseconds(1));

  const std::vector<OrmEvent> events = drain(watch.get());
  std::vector<UInt8> kinds;
  for (const OrmEvent& event : events) kinds.push_back(event.kind);
  EXPECT_EQ(kinds, (std::vector<UInt8>{ORM_EVENT_STATE, ORM_EVENT_EDGE, ORM_EVENT_DEPARTED,
                                       ORM_EVENT_ARRIVED, ORM_EVENT_STATE, ORM_EVENT_EDGE}));
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[2].t_mono_ns, 2 * kMs);
  EXPECT_EQ(events[3].t_mono_ns, 5 * kMs);
  EXPECT_EQ(events[4].lines, 0x2u);
  EXPECT_EQ(events[5].line, 0);
  EXPECT_EQ(events[5].line_seq, 2u);
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].seq, i + 1);
}

// Writes through the board table while the watch runs: the output lines'
// edges are seen, and another board answers meanwhile.
TEST_F(WatchTest, TableCallsWorkWhileWatching) {
  plugAt(kTavro, "1-3");
  plugAt(kBrodny, "1-4");
  ASSERT_EQ(queryDevices(), 2);
  std::array<UInt8, 4> latches{};
  ASSERT_EQ(dioConfig(0, false, 0x1, latches.data()), ORM_SUCCESS);  // byte 0 out
  OrmWatchConfig settings = config("1-3", kMs);
  settings.lines = 0xFF;
  WatchHandle watch;
  ASSERT_EQ(ormWatchOpen(&settings, &watch.watch), ORM_SUCCESS);
  for (UInt8 line = 0; line < 8; ++line) {
    bool high = true;
    ASSERT_EQ(DIO_Write1(0, line, &high), ORM_SUCCESS);
    std::array<UInt8, 2> other{};
    ASSERT_EQ(DIO_ReadAll(1, other.data()), ORM_SUCCESS);
    step(watch.get(), milliseconds(1));
  }
  const std::vector<OrmEvent> edges = ofKind(drain(watch.get()), ORM_EVENT_EDGE);
  ASSERT_EQ(edges.size(), 8u);
  for (UInt8 line = 0; line < 8; ++line) {
    EXPECT_EQ(edges[line].line, line);
    EXPECT_EQ(edges[line].rising, 1);
  }
}

// The file descriptor is readable exactly while events wait; a read with a
// timeout gives nothing when nothing comes.
TEST_F(WatchTest, FileDescriptorIsReadableWhileEventsWait) {
  const auto board = plugAt(kTavro, "1-3");
  OrmWatchConfig settings = config("1-3", kMs);
  settings.lines = 0x1;
  WatchHandle watch;
  ASSERT_EQ(ormWatchOpen(&settings, &watch.watch), ORM_SUCCESS);
  const auto readable = [&watch] {
    pollfd entry{ormWatchFd(watch.get()), POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
  };
  EXPECT_TRUE(readable());  // the state
  EXPECT_EQ(drain(watch.get()).size(), 1u);
  EXPECT_FALSE(readable());
  OrmEvent event{};
  UInt32 count = 1;
  EXPECT_EQ(ormWatchRead(watch.get(), &event, 1, sizeof event, 20, &count), ORM_SUCCESS);
  EXPECT_EQ(count, 0u);
  editBoard(board, [](auto& b) { b.dio().setInputLine(0, true); });
  step(watch.get(), milliseconds(1));
  EXPECT_TRUE(readable());
  EXPECT_EQ(ormWatchRead(watch.get(), &event, 1, sizeof event, -1, &count), ORM_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_FALSE(readable());
  EXPECT_EQ(ormWatchFd(nullptr), -1);
}

// Settings that cannot be watched are refused with their status before
// anything is sent to any board.
TEST_F(WatchTest, BadSettingsAreRefusedBeforeAnyRequest) {
  const auto tavro = plugAt(kTavro, "1-1", "T-1");
  const auto zephal = plugAt(kZephal, "1-2");
  const auto brodny = plugAt(kBrodny, "1-3");
  const auto quelin = plugAt(kQuelin, "1-4");
  const OrmWatchCounter good{0, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    SInt8 status;
    std::function<void(OrmWatchConfig&, std::vector<OrmWatchCounter>&)> edit;
  };
  const std::vector<Case> cases{
      {"record size", ORM_BAD_ARGUMENT, [](auto& c, auto&) { c.size -= 8; }},
      {"reserved", ORM_BAD_ARGUMENT, [](auto& c, auto&) { c.reserved[2] = 1; }},
      {"unknown flag", ORM_BAD_ARGUMENT, [](auto& c, auto&) { c.flags = 0x2; }},
      {"polls without samples", ORM_BAD_ARGUMENT, [](auto& c, auto&) { c.polls = 3; }},
      {"sampling, interval below 0", ORM_BAD_INTERVAL,
       [](auto& c, auto&) { c.flags = ORM_WATCH_SAMPLES, c.interval_ns = -1; }},
      {"no board", ORM_BAD_ARGUMENT, [](auto& c, auto&) { c.location = nullptr; }},
      {"two names", ORM_BAD_ARGUMENT, [](auto& c, auto&) { c.serial = "T-1"; }},
      {"location without ports", ORM_BAD_ARGUMENT, [](auto& c, auto&) { c.location = "1"; }},
      {"location spelt wrong", ORM_BAD_ARGUMENT, [](auto& c, auto&) { c.location = "1-1 "; }},
      {"location of 8 ports", ORM_BAD_ARGUMENT,
       [](auto& c, auto&) { c.location = "1-1.1.1.1.1.1.1.1"; }},
      {"location too long", ORM_BAD_ARGUMENT,
       [](auto& c, auto&) { c.location = "1-1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1"; }},
      {"empty serial", ORM_BAD_ARGUMENT,
       [](auto& c, auto&) { c.location = nullptr, c.serial = ""; }},
      {"nothing to watch", ORM_BAD_ARGUMENT, [](auto& c, auto&) { c.lines = 0; }},
      {"counters missing", ORM_BAD_ARGUMENT, [](auto& c, auto&) { c.counter_count = 1; }},
      {"33 counters", ORM_BAD_ARGUMENT,
       [&good](auto& c, auto& k) { k.assign(33, good), c.counter_count = 33; }},
      {"a counter twice", ORM_BAD_ARGUMENT,
       [&good](auto& c, auto& k) { k.assign(2, good), c.counter_count = 2; }},
      {"counter reserved", ORM_BAD_ARGUMENT,
       [&good](auto& c, auto& k) { k.assign(1, good), k[0].reserved0 = 1, c.counter_count = 1; }},
      {"load above 65536", ORM_BAD_ARGUMENT,
       [&good](auto& c, auto& k) { k.assign(1, good), k[0].load = 65537, c.counter_count = 1; }},
      {"negative rate", ORM_BAD_ARGUMENT,
       [&good](auto& c, auto& k) {
         k.assign(1, good), k[0].max_rate_hz = -1, c.counter_count = 1;
       }},
      {"rate not a number", ORM_BAD_ARGUMENT,
       [&good](auto& c, auto& k) {
         k.assign(1, good), k[0].max_rate_hz = NAN, c.counter_count = 1;
       }},
      {"interval 0", ORM_BAD_INTERVAL, [](auto& c, auto&) { c.interval_ns = 0; }},
      {"interval below 0", ORM_BAD_INTERVAL, [](auto& c, auto&) { c.interval_ns = -kMs; }},
      {"interval above an hour", ORM_BAD_INTERVAL,
       [](auto& c, auto&) { c.interval_ns = ORM_WATCH_MAX_INTERVAL_NS + 1; }},
      {"queue 0", ORM_BAD_QUEUE_SIZE, [](auto& c, auto&) { c.queue_size = 0; }},
      {"queue too big", ORM_BAD_QUEUE_SIZE,
       [](auto& c, auto&) { c.queue_size = ORM_WATCH_MAX_QUEUE + 1; }},
      {"mode 1", ORM_BAD_COUNTER_MODE,
       [&good](auto& c, auto& k) { k.assign(1, good), k[0].mode = 1, c.counter_count = 1; }},
      {"mode 5", ORM_BAD_COUNTER_MODE,
       [&good](auto& c, auto& k) { k.assign(1, good), k[0].mode = 5, c.counter_count = 1; }},
      {"mode 6", ORM_BAD_COUNTER_MODE,
       [&good](auto& c, auto& k) { k.assign(1, good), k[0].mode = 6, c.counter_count = 1; }},
      {"mode 2, load 1", ORM_BAD_COUNTER_MODE,
       [&good](auto& c, auto& k) {
         k.assign(1, good), k[0].mode = 2, k[0].load = 1, c.counter_count = 1;
       }},
      {"mode 3, odd load", ORM_BAD_COUNTER_MODE,
       [&good](auto& c, auto& k) {
         k.assign(1, good), k[0].mode = 3, k[0].load = 999, c.counter_count = 1;
       }},
      {"no board there", ORM_NOT_CONNECTED, [](auto& c, auto&) { c.location = "1-9"; }},
      {"no board with that serial", ORM_NOT_CONNECTED,
       [](auto& c, auto&) { c.location = nullptr, c.serial = "T-2"; }},
      {"lines of a board without", ORM_NOT_SUPPORTED, [](auto& c, auto&) { c.location = "1-2"; }},
      {"line 32 of 32", ORM_BAD_BIT_INDEX, [](auto& c, auto&) { c.lines = 1ull << 32; }},
      {"line 16 of 16", ORM_BAD_BIT_INDEX,
       [](auto& c, auto&) { c.location = "1-3", c.lines = 1ull << 16; }},
      {"counters of a board without", ORM_NOT_SUPPORTED,
       [&good](auto& c, auto& k) { k.assign(1, good), c.counter_count = 1, c.location = "1-4"; }},
      {"block 3 of 3", ORM_BAD_BLOCK_INDEX,
       [&good](auto& c, auto& k) { k.assign(1, good), k[0].block = 3, c.counter_count = 1; }},
      {"counter 3", ORM_BAD_COUNTER_INDEX,
       [&good](auto& c, auto& k) { k.assign(1, good), k[0].counter = 3, c.counter_count = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OrmWatchConfig settings = config("1-1", kMs);
    settings.lines = 0x1;
    std::vector<OrmWatchCounter> counters;
    c.edit(settings, counters);
    if (!counters.empty()) settings.counters = counters.data();
    auto* watch = reinterpret_cast<OrmWatch*>(&settings);  // any value but null
    EXPECT_EQ(ormWatchOpen(&settings, &watch), c.status);
    EXPECT_EQ(watch, nullptr);
  }
  OrmWatch* watch = nullptr;
  EXPECT_EQ(ormWatchOpen(nullptr, &watch), ORM_NULL_POINTER);
  OrmWatchConfig settings = config("1-1", kMs);
  EXPECT_EQ(ormWatchOpen(&settings, nullptr), ORM_NULL_POINTER);
  for (const auto board : {tavro, zephal, brodny, quelin}) EXPECT_TRUE(requests(board).empty());

  // Reads and statistics.
  settings.lines = 0x1;
  WatchHandle open;
  ASSERT_EQ(ormWatchOpen(&settings, &open.watch), ORM_SUCCESS);
  OrmEvent event{};
  UInt32 count = 7;
  EXPECT_EQ(ormWatchRead(nullptr, &event, 1, sizeof event, 0, &count), ORM_NULL_POINTER);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ormWatchRead(open.get(), nullptr, 1, sizeof event, 0, &count), ORM_NULL_POINTER);
  EXPECT_EQ(ormWatchRead(open.get(), &event, 1, sizeof event, 0, nullptr), ORM_NULL_POINTER);
  EXPECT_EQ(ormWatchRead(open.get(), &event, 0, sizeof event, 0, &count), ORM_BAD_ARGUMENT);
  EXPECT_EQ(ormWatchRead(open.get(), &event, 1, ORM_EVENT_MIN_SIZE - 1, 0, &count),
            ORM_BAD_ARGUMENT);
  EXPECT_EQ(ormWatchRead(open.get(), &event, 1, sizeof event, -2, &count), ORM_BAD_ARGUMENT);
  EXPECT_EQ(ormWatchRead(open.get(), &event, 1, sizeof event, ORM_WATCH_MAX_WAIT_MS + 1, &count),
            ORM_BAD_ARGUMENT);
  OrmWatchStats wrongSize{};
  wrongSize.size = 8;
  EXPECT_EQ(ormWatchGetStats(open.get(), &wrongSize), ORM_BAD_ARGUMENT);
  EXPECT_EQ(ormWatchGetStats(nullptr, &wrongSize), ORM_NULL_POINTER);
}

// The measurement helpers refuse events that do not measure anything.
TEST_F(WatchTest, MeasurementHelpersRefuseEventsThatDoNotFit) {
  OrmEvent a{};
  a.kind = ORM_EVENT_COUNTER;
  a.source = ORM_SOURCE_COUNTER;
  a.t_mono_ns = kMs;
  a.total = 10;
  OrmEvent b = a;
  b.t_mono_ns = 2 * kMs;
  b.total = 20;
  OrmMeasurement result{};
  ASSERT_EQ(ormFrequencyFromEvents(&a, &b, &result), ORM_SUCCESS);
  EXPECT_DOUBLE_EQ(result.value, 10'000.0);
  EXPECT_DOUBLE_EQ(result.uncertainty, (1.0 + 10'000.0 * 1e-9) / 1e-3);
  EXPECT_EQ(ormFrequencyFromEvents(&b, &a, &result), ORM_BAD_ARGUMENT);  // backwards
  OrmEvent other = b;
  other.counter = 1;
  EXPECT_EQ(ormFrequencyFromEvents(&a, &other, &result), ORM_BAD_ARGUMENT);
  OrmEvent edge = b;
  edge.kind = ORM_EVENT_EDGE;
  edge.source = ORM_SOURCE_LINES;
  EXPECT_EQ(ormFrequencyFromEvents(&a, &edge, &result), ORM_BAD_ARGUMENT);
  EXPECT_EQ(ormFrequencyFromEvents(&a, nullptr, &result), ORM_NULL_POINTER);

  OrmEvent edges[3] = {edge, edge, edge};
  edges[1].t_mono_ns = 3 * kMs;
  edges[2].line = 4;
  EXPECT_EQ(ormPeriodFromEdges(edges, 1, sizeof(OrmEvent), &result), ORM_BAD_ARGUMENT);  // one
  EXPECT_EQ(ormPeriodFromEdges(edges, 3, sizeof(OrmEvent), &result), ORM_BAD_ARGUMENT);  // 2 lines
  EXPECT_EQ(ormPeriodFromEdges(edges, 2, 8, &result), ORM_BAD_ARGUMENT);
  ASSERT_EQ(ormPeriodFromEdges(edges, 2, sizeof(OrmEvent), &result), ORM_SUCCESS);
  EXPECT_DOUBLE_EQ(result.value, 1e-3);
}

// The blocking measurements, with the bus clock moved by another thread.
TEST_F(WatchTest, MeasureFrequencyAndPeriod) {
  const auto board = plugAt(kTavro, "1-3");
  editBoard(board, [](auto& b) {
    b.dio().setSquareWave(3, std::chrono::microseconds(8000));
    b.setCounterClockHz(250'000);
  });
  ASSERT_EQ(queryDevices(), 1);
  ASSERT_EQ(CTR_8254ModeLoad(0, 2, 0, 3, 0), ORM_SUCCESS);
  std::jthread clock([this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      bus().advance(milliseconds(1));
      std::this_thread::sleep_for(milliseconds(1));
    }
  });
  expect250kHzOver100ms();

  OrmWatchConfig settings = config("1-3", kMs);
  settings.lines = 1u << 3;
  OrmMeasurement period{};
  ASSERT_EQ(ormMeasurePeriod(&settings, 3, 10'000 * kMs, &period), ORM_SUCCESS);
  EXPECT_NEAR(period.value, 0.008, period.uncertainty + 1e-12);
  EXPECT_EQ(period.count, 3u);
  settings.lines = 0x3;
  EXPECT_EQ(ormMeasurePeriod(&settings, 3, kMs, &period), ORM_BAD_ARGUMENT);
  OrmMeasurement frequency{};
  EXPECT_EQ(ormMeasureFrequency(&settings, kMs, &frequency), ORM_BAD_ARGUMENT);
}

// Polls that fail for longer than the gate read nothing: the measurement
// waits for reads again (the first after the failures starts the gate anew,
// as wraps may be missing there) and never takes the silence for a counter
// that stood still. A busy machine that holds up the polls is as silent.
TEST_F(WatchTest, MeasureFrequencyWaitsOutPollsThatReadNothing) {
  const auto board = plugAt(kTavro, "1-3");
  editBoard(board, [](auto& b) { b.setCounterClockHz(250'000); });
  ASSERT_EQ(queryDevices(), 1);
  ASSERT_EQ(CTR_8254ModeLoad(0, 2, 0, 3, 0), ORM_SUCCESS);
  const std::size_t before = requests(board).size();
  std::atomic<bool> failed{false};
  std::jthread clock([&](std::stop_token stop) {
    // Board time starts once the watch has made its first read.
    while (!stop.stop_requested() && requests(board).size() == before)
      std::this_thread::sleep_for(milliseconds(1));
    const sim::Millis start = bus().now();
    while (!stop.stop_requested()) {
      const sim::Millis now = bus().now() - start;
      // Every request fails from 10 ms to 250 ms of board time.
      if (now == milliseconds(10)) {
        const auto sent = static_cast<unsigned>(requests(board).size());
        bus().editFaults(board, [&](sim::BoardFaults& f) {
          for (unsigned k = sent + 1; k <= sent + 100'000; ++k)
            f.requestFailures[k] = host::kIOReturnNotResponding;
        });
      } else if (now == milliseconds(250)) {
        failed = requests(board).back().status != host::kIOReturnSuccess;
        bus().editFaults(board, [](sim::BoardFaults& f) { f.requestFailures.clear(); });
      }
      bus().advance(milliseconds(1));
      std::this_thread::sleep_for(milliseconds(1));
    }
  });
  expect250kHzOver100ms();
  EXPECT_TRUE(failed) << "the polls did fail";
}

}  // namespace
}  // namespace ormlink_test
