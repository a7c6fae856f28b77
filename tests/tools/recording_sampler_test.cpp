// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The sampling loop on a clock the test moves: deadlines without drift, late
// samples counted and still taken, the plan's ends, a stop, a failing source
// and a failing output, each leaving a complete file.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "tools/recording/csv_writer.h"
#include "tools/recording/sampler.h"

namespace {

using namespace recording;
using std::chrono::milliseconds;

// Time moves only when the loop sleeps or the source works.
class FakeClock final : public Clock {
 public:
  Nanos now() override { return time; }
  void sleepUntil(Nanos deadline) override {
    sleeps.push_back(deadline - time);
    if (onSleep) onSleep();
    if (deadline > time) time = deadline;
  }
  WallTime wallNow() override { return WallTime(std::chrono::seconds(1797474331)) + time; }
  Nanos time{milliseconds(5000)};  // not 0: the recording's times are relative
  std::vector<Nanos> sleeps;
  std::function<void()> onSleep;
};

// Line byte k of sample k is k; each read takes `cost(k)` of clock time.
class CountingSource final : public Source {
 public:
  explicit CountingSource(FakeClock& clock) : clock_(clock) {}
  bool read(std::span<std::uint8_t> lines, std::span<std::uint16_t> counts) override {
    const std::uint64_t k = reads++;
    if (failAt && k == *failAt) return false;
    if (onRead) onRead(k);
    clock_.time += cost ? cost(k) : Nanos(0);
    for (auto& byte : lines) byte = static_cast<std::uint8_t>(k);
    for (auto& count : counts) count = static_cast<std::uint16_t>(1000 - k);
    return true;
  }
  std::string failure() const override { return "The board has left the bus."; }

  std::uint64_t reads = 0;
  std::optional<std::uint64_t> failAt;
  std::function<Nanos(std::uint64_t)> cost;
  std::function<void(std::uint64_t)> onRead;

 private:
  FakeClock& clock_;
};

// The CSV rows' times, in microseconds.
std::vector<long> rowTimes(const std::string& csv) {
  std::vector<long> times;
  std::size_t at = csv.find('\n') + 1;
  while (at < csv.size()) {
    const std::size_t end = csv.find('\n', at);
    const std::string row = csv.substr(at, end - at);
    const std::size_t point = row.find('.');
    times.push_back(std::stol(row.substr(0, point)) * 1'000'000 +
                    std::stol(row.substr(point + 1, 6)));
    at = end + 1;
  }
  return times;
}

Plan plan(std::optional<std::uint64_t> samples, std::optional<Nanos> duration, Nanos interval) {
  Plan p;
  p.samples = samples;
  p.duration = duration;
  p.interval = interval;
  return p;
}

SamplerHooks stopWith(const std::atomic<int>& stop) {
  SamplerHooks hooks;
  hooks.stop = &stop;
  return hooks;
}

class Sampler : public ::testing::Test {
 protected:
  Sampler() { layout.lineBytes = 1; }
  Summary run(const Plan& plan, const SamplerHooks& hooks = {}) {
    CsvWriter writer(layout, out);
    return record(plan, layout, source, writer, out, clock, hooks);
  }

  Layout layout;
  FakeClock clock;
  CountingSource source{clock};
  StringOutput out;
};

TEST_F(Sampler, KeepsTheIntervalOnAverageWithoutDrift) {
  // Every read takes 3 ms of a 10 ms interval: the due times hold exactly.
  source.cost = [](std::uint64_t) { return Nanos(milliseconds(3)); };
  const Summary result = run(plan(5, {}, milliseconds(10)));
  EXPECT_EQ(result.ending, Ending::complete);
  EXPECT_EQ(result.samples, 5u);
  EXPECT_EQ(result.late, 0u);
  EXPECT_EQ(rowTimes(out.text()), (std::vector<long>{0, 10'000, 20'000, 30'000, 40'000}));
  EXPECT_EQ(result.longestGap, milliseconds(10));
  EXPECT_EQ(result.elapsed, milliseconds(43));
}

TEST_F(Sampler, LateSamplesAreCountedAndTakenAtOnceNeverSkipped) {
  // Sample 1 takes 25 ms: sample 2, due at 20 ms, starts at 35 ms, a whole
  // interval behind (late); sample 3, due at 30, starts at once at 36 (behind,
  // but by less than an interval); from sample 4 the deadlines hold again.
  source.cost = [](std::uint64_t k) { return Nanos(milliseconds(k == 1 ? 25 : 1)); };
  const Summary result = run(plan(6, {}, milliseconds(10)));
  EXPECT_EQ(result.samples, 6u);
  EXPECT_EQ(result.late, 1u);
  EXPECT_EQ(rowTimes(out.text()), (std::vector<long>{0, 10'000, 35'000, 36'000, 40'000, 50'000}));
  EXPECT_EQ(result.longestGap, milliseconds(25));
  EXPECT_EQ(out.text().substr(0, 23), "time_s,lines,start_utc\n");
}

// The start time in the file is the first sample's time of day.
TEST_F(Sampler, TheFileHoldsWhenTheFirstSampleWasTaken) {
  run(plan(2, {}, milliseconds(10)));
  EXPECT_EQ(out.text(),
            "time_s,lines,start_utc\n0.000000,0x00,2026-12-17T02:25:36.000000Z\n"
            "0.010000,0x01,\n");
}

// A duration is time from the first sample: a source slower than the
// interval does not stretch it; its late samples are counted.
TEST_F(Sampler, ADurationEndsWhenItsTimeIsUpThoughSamplesAreLate) {
  source.cost = [](std::uint64_t) { return Nanos(milliseconds(25)); };
  const Summary result = run(plan({}, milliseconds(100), milliseconds(10)));
  EXPECT_EQ(result.ending, Ending::complete);
  EXPECT_EQ(rowTimes(out.text()), (std::vector<long>{0, 25'000, 50'000, 75'000}));
  EXPECT_EQ(result.late, 3u);
  EXPECT_EQ(result.elapsed, milliseconds(100));
}

// Said once, after the first samples and before the next is due, when even
// the quickest of their reads is longer than the interval; not when the
// source keeps up.
TEST_F(Sampler, SaysOnceWhenTheFirstSamplesCannotKeepTheInterval) {
  struct Case {
    const char* name;
    Nanos cost;
    std::vector<Nanos> said;
  };
  const Case cases[] = {
      {"slower than the interval", milliseconds(12), {milliseconds(12)}},
      {"as fast as the interval", milliseconds(10), {}},
      {"quicker", milliseconds(3), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    source.cost = [&](std::uint64_t) { return c.cost; };
    std::vector<Nanos> said;
    std::uint64_t samplesWhenSaid = 0;
    SamplerHooks hooks;
    hooks.tooFast = [&](Nanos readTime) {
      said.push_back(readTime);
      samplesWhenSaid = source.reads;
    };
    run(plan(8, {}, milliseconds(10)), hooks);
    EXPECT_EQ(said, c.said);
    if (!said.empty()) {
      EXPECT_EQ(samplesWhenSaid, hooks.judgedSamples);
    }
  }
}

TEST_F(Sampler, DurationEndsBeforeTheFirstSampleDueAtOrAfterIt) {
  const Summary timed = run(plan({}, milliseconds(35), milliseconds(10)));
  EXPECT_EQ(timed.ending, Ending::complete);
  EXPECT_EQ(rowTimes(out.text()), (std::vector<long>{0, 10'000, 20'000, 30'000}));
  EXPECT_EQ(timed.elapsed, milliseconds(35));
}

TEST_F(Sampler, AsFastAsTheSourceAnswersForADuration) {
  source.cost = [](std::uint64_t) { return Nanos(milliseconds(2)); };
  const Summary result = run(plan({}, milliseconds(7), Nanos(0)));
  EXPECT_EQ(rowTimes(out.text()), (std::vector<long>{0, 2'000, 4'000, 6'000}));
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_EQ(result.samples, 4u);
}

TEST_F(Sampler, AStopEndsItWithEverySampleTakenInTheFile) {
  std::atomic<int> stop{0};
  source.onRead = [&](std::uint64_t k) {
    if (k == 2) stop = 2;  // a signal during the third read
  };
  const Summary result = run(plan(100, {}, Nanos(0)), stopWith(stop));
  EXPECT_EQ(result.ending, Ending::stopped);
  EXPECT_EQ(result.samples, 3u);
  EXPECT_EQ(source.reads, 3u);
  EXPECT_EQ(out.text(),
            "time_s,lines,start_utc\n0.000000,0x00,2026-12-17T02:25:36.000000Z\n0.000000,0x01,\n"
            "0.000000,0x02,\n");
}

TEST_F(Sampler, AStopDuringALongIntervalIsSeenWithinTheLongestSleep) {
  std::atomic<int> stop{0};
  // The signal comes just before the loop's first sleep: that sleep is not
  // interrupted, so only its bounded length ends it.
  clock.onSleep = [&] { stop = 15; };
  SamplerHooks hooks = stopWith(stop);
  hooks.longestSleep = milliseconds(100);
  const Summary result = run(plan(3, {}, std::chrono::hours(1)), hooks);
  EXPECT_EQ(result.ending, Ending::stopped);
  EXPECT_EQ(result.samples, 1u);
  ASSERT_EQ(clock.sleeps.size(), 1u);
  EXPECT_EQ(clock.sleeps[0], milliseconds(100));
}

TEST_F(Sampler, AFailingSourceEndsItAfterTheSamplesItGave) {
  source.failAt = 2;
  layout.counterNames = {"block0_counter0"};
  const Summary result = run(plan(10, {}, Nanos(0)));
  EXPECT_EQ(result.ending, Ending::sourceFailed);
  EXPECT_EQ(result.failure, "The board has left the bus.");
  EXPECT_EQ(result.samples, 2u);
  EXPECT_EQ(out.text(),
            "time_s,lines,block0_counter0,start_utc\n"
            "0.000000,0x00,1000,2026-12-17T02:25:36.000000Z\n0.000000,0x01,999,\n");
}

// A source that fails at once still leaves a file with its header.
TEST_F(Sampler, ASourceFailingAtOnceLeavesTheHeader) {
  source.failAt = 0;
  const Summary result = run(plan(10, {}, Nanos(0)));
  EXPECT_EQ(result.ending, Ending::sourceFailed);
  EXPECT_EQ(result.samples, 0u);
  EXPECT_EQ(out.text(), "time_s,lines,start_utc\n");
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

TEST_F(Sampler, AFailedWriteEndsItAsAFailure) {
  // Room for the header and the first row.
  FullDisk disk(70);
  CsvWriter writer(layout, disk);
  // Buffered text reaches the output every 10 ms; each sample is 10 ms apart.
  SamplerHooks hooks;
  hooks.flushPeriod = milliseconds(10);
  const Summary result =
      record(plan(50, {}, milliseconds(10)), layout, source, writer, disk, clock, hooks);
  EXPECT_EQ(result.ending, Ending::writeFailed);
  EXPECT_EQ(result.failure, "cannot write f.csv: No space left on device");
  // The second sample's flush fails: no third read.
  EXPECT_EQ(source.reads, 2u) << "the recording went on after its output failed";
  EXPECT_EQ(disk.kept, "time_s,lines,start_utc\n0.000000,0x00,2026-12-17T02:25:36.000000Z\n");
}

// A reader that closes the pipe ends the recording as its own kind of end.
TEST_F(Sampler, AClosedPipeEndsItAsTheReaderGone) {
  FullDisk pipe(70, true);
  CsvWriter writer(layout, pipe);
  SamplerHooks hooks;
  hooks.flushPeriod = milliseconds(10);
  const Summary result =
      record(plan(50, {}, milliseconds(10)), layout, source, writer, pipe, clock, hooks);
  EXPECT_EQ(result.ending, Ending::readerGone);
  EXPECT_EQ(source.reads, 2u);
}

TEST_F(Sampler, ReportsProgressAboutEveryPeriod) {
  std::vector<std::uint64_t> seen;
  source.cost = [](std::uint64_t) { return Nanos(milliseconds(100)); };
  SamplerHooks hooks;
  hooks.progress = [&](const Progress& p) { seen.push_back(p.samples); };
  hooks.progressPeriod = milliseconds(250);
  run(plan(10, {}, Nanos(0)), hooks);
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{3, 6, 9}));
}

}  // namespace
