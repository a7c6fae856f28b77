// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The recording loop over a sampling watch's events, on a clock the test
// moves and a scripted watch whose polls come at set times: each poll one
// row, timed from the first sample's read; polls the queue dropped counted
// and never invented; the plan's ends, a stop, a failed poll and a departed
// board, and a failing output, each leaving a complete file; the events
// taken in batches, not one wake a poll.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "tools/recording/csv_writer.h"
#include "tools/recording/event_recorder.h"

namespace {

using namespace recording;
using std::chrono::milliseconds;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kUtcOffset = 1'797'474'331'000'000'000;  // 2026-12-17T02:25:31Z

// Time moves only when the loop sleeps or waits for events.
class FakeClock final : public Clock {
 public:
  Nanos now() override { return time; }
  void sleepUntil(Nanos deadline) override {
    ++sleeps;
    if (deadline > time) time = deadline;
  }
  Nanos time{0};
  int sleeps = 0;
};

// A sampling watch of line byte 0 and one counter: poll k (1, 2, 3...) reads
// its line byte as k and the counter as 1000 - k; its read ends at
// `at(k)` on the clock, after a read of 0.25 ms. Events queued by a time
// come out when the clock has reached it; `script` adds other events, and
// `drop` takes polls out as a full queue would (a lost event in their place).
class ScriptedWatch final : public EventSource {
 public:
  explicit ScriptedWatch(FakeClock& clock) : clock_(clock) {}

  std::function<std::int64_t(std::uint64_t)> at = [](std::uint64_t k) {
    return static_cast<std::int64_t>(k) * 10 * kMs;
  };
  std::uint64_t polls = 1000;
  std::size_t capacity = 16384;  // events: the oldest go beyond it
  std::function<std::vector<OrmEvent>(std::uint64_t k, std::vector<OrmEvent> events)> script;
  int takes = 0;

  void reset() {
    nextPoll_ = 1;
    ready_.clear();
    lostPending_ = 0;
    takes = 0;
  }

  std::size_t take(std::span<OrmEvent> out, Nanos wait) override {
    ++takes;
    fill();
    if (ready_.empty() && wait.count() > 0) {
      const Nanos next = nextPoll_ <= polls ? Nanos(at(nextPoll_)) : clock_.time + wait;
      clock_.time = std::min(clock_.time + wait, std::max(clock_.time, next));
      fill();
    }
    std::size_t n = 0;
    if (lostPending_ > 0 && !out.empty()) {
      out[n] = event(ORM_EVENT_LOST, ORM_SOURCE_BOARD, 0, 0);
      out[n++].lost = std::exchange(lostPending_, 0);
    }
    for (; n < out.size() && !ready_.empty(); ++n) {
      out[n] = ready_.front();
      ready_.pop_front();
    }
    return n;
  }

  static OrmEvent event(UInt8 kind, UInt8 source, std::uint64_t k, std::int64_t end) {
    OrmEvent e{};
    e.size = sizeof e;
    e.kind = kind;
    e.source = source;
    e.poll = k;
    e.t_mono_ns = end;
    e.t_utc_ns = end + kUtcOffset;
    e.span_ns = kMs / 4;
    return e;
  }

 private:
  void fill() {
    while (nextPoll_ <= polls && Nanos(at(nextPoll_)) <= clock_.time) {
      const std::uint64_t k = nextPoll_++;
      const std::int64_t end = at(k);
      std::vector<OrmEvent> events;
      if (k == 1) events.push_back(event(ORM_EVENT_STATE, ORM_SOURCE_LINES, k, end));
      OrmEvent lines = event(ORM_EVENT_SAMPLE, ORM_SOURCE_LINES, k, end);
      lines.lines = k & 0xFF;
      lines.lines_mask = 0xFF;
      OrmEvent counter = event(ORM_EVENT_SAMPLE, ORM_SOURCE_COUNTER, k, end);
      counter.raw = static_cast<UInt16>(1000 - k);
      events.push_back(lines);
      events.push_back(counter);
      if (script) events = script(k, std::move(events));
      ready_.insert(ready_.end(), events.begin(), events.end());
      for (; ready_.size() > capacity; ++lostPending_) ready_.pop_front();
    }
  }

  FakeClock& clock_;
  std::uint64_t nextPoll_ = 1;
  std::deque<OrmEvent> ready_;
  std::uint64_t lostPending_ = 0;
};

struct Row {
  long us;
  unsigned lines;
  unsigned count;
  bool operator==(const Row&) const = default;
};

// The CSV rows: time in microseconds, the line byte, the count.
std::vector<Row> rows(const std::string& csv) {
  std::vector<Row> out;
  std::size_t at = csv.find('\n') + 1;
  while (at < csv.size()) {
    const std::size_t end = csv.find('\n', at);
    const std::string row = csv.substr(at, end - at);
    const std::size_t point = row.find('.');
    const std::size_t comma = row.find(',');
    const std::size_t second = row.find(',', comma + 1);
    out.push_back(
        Row{std::stol(row.substr(0, point)) * 1'000'000 + std::stol(row.substr(point + 1, 6)),
            static_cast<unsigned>(std::stoul(row.substr(comma + 1, 4), nullptr, 16)),
            static_cast<unsigned>(std::stoul(row.substr(second + 1)))});
    at = end + 1;
  }
  return out;
}

Plan plan(std::optional<std::uint64_t> samples, std::optional<Nanos> duration, Nanos interval) {
  Plan p;
  p.samples = samples;
  p.duration = duration;
  p.interval = interval;
  return p;
}

class Recorder : public ::testing::Test {
 protected:
  Recorder() {
    layout.lineBytes = 1;
    layout.counterNames = {"block0_counter1"};
  }
  Summary run(const Plan& plan, const RecorderHooks& hooks = {}) {
    CsvWriter writer(layout, out);
    return record(plan, layout, watch, writer, out, clock, hooks);
  }
  // The rows of polls `first` to `last`, 10 ms apart, timed from poll 1.
  static std::vector<Row> polls(std::uint64_t first, std::uint64_t last) {
    std::vector<Row> expected;
    for (std::uint64_t k = first; k <= last; ++k)
      expected.push_back(Row{static_cast<long>(k - 1) * 10'000, static_cast<unsigned>(k & 0xFF),
                             static_cast<unsigned>(1000 - k)});
    return expected;
  }

  Layout layout;
  FakeClock clock;
  ScriptedWatch watch{clock};
  StringOutput out;
};

// Each poll one row, in order, timed from the start of the first read; the
// file's start time is the first read's time of day; none late or dropped.
TEST_F(Recorder, EveryPollIsOneRowOnItsTime) {
  const Summary result = run(plan(300, {}, milliseconds(10)));
  EXPECT_EQ(result.ending, Ending::complete);
  EXPECT_EQ(result.samples, 300u);
  EXPECT_EQ(rows(out.text()), polls(1, 300));
  EXPECT_NE(out.text().find(",2026-12-17T02:25:31.009750Z\n"), std::string::npos) << out.text();
  EXPECT_EQ(result.elapsed, Nanos(299 * 10 * kMs + kMs / 4));
  EXPECT_EQ(result.longestGap, milliseconds(10));
  EXPECT_EQ(result.late, 0u);
  EXPECT_EQ(result.dropped, 0u);
}

// Polls that the full queue dropped are missing from the file and counted;
// the poll whose head went with them is skipped whole, never written from
// half its events; late polls are counted.
TEST_F(Recorder, DroppedPollsAreCountedNeverInvented) {
  watch.script = [](std::uint64_t k, std::vector<OrmEvent> events) {
    if (k >= 5 && k <= 7) return std::vector<OrmEvent>{};
    if (k == 8) {  // its lines' sample went too
      OrmEvent lost = ScriptedWatch::event(ORM_EVENT_LOST, ORM_SOURCE_BOARD, 0, 0);
      lost.lost = 7;
      return std::vector<OrmEvent>{lost, events.back()};
    }
    if (k == 12) events[0].late = events[1].late = 1;
    return events;
  };
  watch.polls = 19;  // as many as the plan's samples: the last ends it
  const Summary result = run(plan(19, {}, milliseconds(10)));
  EXPECT_EQ(result.ending, Ending::complete);
  EXPECT_EQ(result.samples, 15u);
  std::vector<Row> expected = polls(1, 4);
  const std::vector<Row> after = polls(9, 19);
  expected.insert(expected.end(), after.begin(), after.end());
  EXPECT_EQ(rows(out.text()), expected);
  EXPECT_EQ(result.dropped, 4u);
  EXPECT_EQ(result.late, 1u);
  EXPECT_EQ(result.longestGap, milliseconds(50));
}

// How each recording ends, and what it holds then.
TEST_F(Recorder, EndsAsItsPlanTheBoardOrAStopSays) {
  struct Case {
    const char* what;
    Plan plan;
    std::function<std::vector<OrmEvent>(std::uint64_t, std::vector<OrmEvent>)> script;
    Ending ending;
    SInt8 status;
    std::uint64_t rows;
  };
  const auto failAt = [](std::uint64_t at, bool departs) {
    return [=](std::uint64_t k, std::vector<OrmEvent> events) {
      const std::int64_t end = events.back().t_mono_ns;
      if (k == at)
        return std::vector<OrmEvent>{
            ScriptedWatch::event(ORM_EVENT_FAILED, ORM_SOURCE_BOARD, k, end)};
      if (k == at + 1 && departs)
        return std::vector<OrmEvent>{
            ScriptedWatch::event(ORM_EVENT_DEPARTED, ORM_SOURCE_BOARD, k, end)};
      if (k > at && departs) return std::vector<OrmEvent>{};
      return events;
    };
  };
  const Case cases[] = {
      {"a number of samples", plan(40, {}, milliseconds(10)), nullptr, Ending::complete, 0, 40},
      {"a duration: the samples before it", plan({}, milliseconds(400), milliseconds(10)), nullptr,
       Ending::complete, 0, 40},
      {"a failed poll, then one that answers", plan(40, {}, milliseconds(10)), failAt(6, false),
       Ending::sourceFailed, ORM_REQUEST_FAILED, 5},
      {"a failed poll, then the board departs", plan(40, {}, milliseconds(10)), failAt(6, true),
       Ending::sourceFailed, ORM_NOT_CONNECTED, 5},
      {"a failed last poll", plan(6, {}, milliseconds(10)), failAt(6, false), Ending::sourceFailed,
       ORM_REQUEST_FAILED, 5},
      {"polls dropped before the last one", plan(10, {}, milliseconds(10)),
       [](std::uint64_t k, std::vector<OrmEvent> events) {
         if (k != 10) return k >= 7 ? std::vector<OrmEvent>{} : events;
         OrmEvent lost = ScriptedWatch::event(ORM_EVENT_LOST, ORM_SOURCE_BOARD, 0, 0);
         lost.lost = 7;
         events.insert(events.begin(), lost);
         return events;
       },
       Ending::complete, 0, 6},
      {"a departure", plan(40, {}, milliseconds(10)),
       [](std::uint64_t k, std::vector<OrmEvent> events) {
         if (k < 9) return events;
         if (k > 9) return std::vector<OrmEvent>{};
         return std::vector<OrmEvent>{
             ScriptedWatch::event(ORM_EVENT_DEPARTED, ORM_SOURCE_BOARD, k, events[0].t_mono_ns)};
       },
       Ending::sourceFailed, ORM_NOT_CONNECTED, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clock = FakeClock{};
    watch.reset();
    watch.polls = c.plan.samples.value_or(1000);
    watch.script = c.script;
    out = StringOutput{};
    const Summary result = run(c.plan);
    EXPECT_EQ(result.ending, c.ending);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.samples, c.rows);
    EXPECT_EQ(rows(out.text()), polls(1, c.rows));
    if (c.plan.duration) {
      EXPECT_EQ(result.elapsed, *c.plan.duration);
    }
  }
}

// A stop ends it with every sample taken so far in the file, within the
// longest wait even when no poll comes.
TEST_F(Recorder, AStopEndsItWithTheSamplesSoFar) {
  std::atomic<int> stop{0};
  watch.at = [](std::uint64_t k) {
    return static_cast<std::int64_t>(k < 5 ? k : 1000 * k) * 10 * kMs;
  };
  RecorderHooks hooks;
  hooks.stop = &stop;
  hooks.progress = [&](const Progress& p) {
    if (p.samples >= 4) stop = 2;
  };
  hooks.progressPeriod = Nanos(0);
  const Summary result = run(plan({}, {}, milliseconds(10)), hooks);
  EXPECT_EQ(result.ending, Ending::stopped);
  EXPECT_EQ(rows(out.text()), polls(1, 4));
  EXPECT_LT(clock.time, milliseconds(200));
}

// The events are taken in batches: at 1000 polls a second, a few dozen
// wakes of the reader for a thousand polls, not one a poll.
TEST_F(Recorder, TakesTheEventsInBatches) {
  watch.at = [](std::uint64_t k) { return static_cast<std::int64_t>(k) * kMs; };
  RecorderHooks hooks;
  hooks.queueEvents = 16384;
  const Summary result = run(plan(1000, {}, Nanos(0)), hooks);
  EXPECT_EQ(result.samples, 1000u);
  EXPECT_EQ(rows(out.text()).size(), 1000u);
  EXPECT_LE(watch.takes, 60);
  EXPECT_LE(clock.sleeps, 30);
}

// A small queue at a high rate: the batches shorten so that it never fills.
TEST_F(Recorder, BatchesFitTheQueue) {
  watch.at = [](std::uint64_t k) { return static_cast<std::int64_t>(k) * kMs / 10; };
  watch.polls = 20000;
  watch.capacity = 1024;  // 512 polls of two events: 51 ms of them
  RecorderHooks hooks;
  hooks.queueEvents = watch.capacity;
  const Summary result = run(plan(20000, {}, Nanos(0)), hooks);
  EXPECT_EQ(result.samples, 20000u);
  EXPECT_EQ(result.dropped, 0u);
  const std::vector<Row> written = rows(out.text());
  ASSERT_EQ(written.size(), 20000u);
  for (std::size_t i = 0; i < written.size(); ++i) ASSERT_EQ(written[i].lines, (i + 1) & 0xFF);
}

// Said once, after the first samples, when even the quickest of their reads
// is longer than the interval; not when the reads keep up.
TEST_F(Recorder, SaysOnceWhenTheReadsCannotKeepTheInterval) {
  for (const Nanos interval : {Nanos(kMs / 5), Nanos(kMs)}) {
    out = StringOutput{};
    clock = FakeClock{};
    watch.reset();
    std::vector<Nanos> said;
    RecorderHooks hooks;
    hooks.tooFast = [&](Nanos read) { said.push_back(read); };
    run(plan(20, {}, interval), hooks);
    EXPECT_EQ(said, interval < Nanos(kMs / 4) ? std::vector<Nanos>{Nanos(kMs / 4)}
                                              : std::vector<Nanos>{});
  }
}

// Takes `room` bytes, then fails like a full disk (or, `pipe`, like a pipe
// whose reader has gone).
class FullDisk final : public Output {
 public:
  explicit FullDisk(std::size_t room, bool pipe = false) : room_(room), pipe_(pipe) {}
  std::string kept;

 private:
  void deliver(std::string_view text) override {
    if (kept.size() + text.size() > room_) {
      if (pipe_) throw ReaderGone();
      throw WriteError("cannot write f.csv: No space left on device");
    }
    kept.append(text);
  }
  std::size_t room_;
  bool pipe_;
};

// A failed write ends it as a failure, a closed pipe as the reader gone:
// nothing is written after it.
TEST_F(Recorder, AFailingOutputEndsIt) {
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe);
    clock = FakeClock{};
    watch.reset();
    // Room for the header and the first row, which goes out at once.
    FullDisk disk(100, pipe);
    CsvWriter writer(layout, disk);
    const Summary result =
        record(plan(50, {}, milliseconds(10)), layout, watch, writer, disk, clock);
    EXPECT_EQ(result.ending, pipe ? Ending::readerGone : Ending::writeFailed);
    if (!pipe) {
      EXPECT_EQ(result.failure, "cannot write f.csv: No space left on device");
    }
    EXPECT_EQ(disk.kept,
              "time_s,lines,block0_counter1,start_utc\n0.000000,0x01,999,"
              "2026-12-17T02:25:31.009750Z\n");
  }
}

}  // namespace
