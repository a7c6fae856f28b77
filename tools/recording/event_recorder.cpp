// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/recording/event_recorder.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace recording {
namespace {

constexpr std::size_t kTakenAtOnce = 256;
constexpr Nanos kShortestBatch{std::chrono::milliseconds(1)};

bool stopRequested(const RecorderHooks& hooks) {
  return hooks.stop != nullptr && hooks.stop->load(std::memory_order_relaxed) != 0;
}

Nanos nanos(std::int64_t count) {
  return Nanos{count};
}

class Recorder {
 public:
  Recorder(const Plan& plan, const Layout& layout, EventSource& source, Writer& writer,
           Output& output, Clock& clock, const RecorderHooks& hooks)
      : plan_(plan),
        source_(source),
        writer_(writer),
        output_(output),
        clock_(clock),
        hooks_(hooks),
        perPoll_((layout.lineBytes != 0 ? 1 : 0) + layout.counterNames.size()),
        lines_(layout.lineBytes),
        counts_(layout.counterNames.size()) {}

  Summary run() {
    try {
      sample();
      // A recording that took no sample still gets its header.
      if (!begun_) writer_.begin(clock_.wallNow());
      writer_.finish(end_ - start_);
      output_.flush();
    } catch (const ReaderGone& e) {
      summary_.ending = Ending::readerGone;
      summary_.failure = e.what();
    } catch (const WriteError& e) {
      summary_.ending = Ending::writeFailed;
      summary_.failure = e.what();
    }
    summary_.elapsed = end_ - start_;
    return summary_;
  }

 private:
  // What ends the recording; none while it goes on.
  std::optional<Ending> ending_;

  void finish(Ending ending, SInt8 status = ORM_SUCCESS) {
    ending_ = ending;
    summary_.ending = ending;
    summary_.status = status;
  }

  void sample() {
    std::array<OrmEvent, kTakenAtOnce> events{};
    Nanos lastFlush = clock_.now(), lastProgress = lastFlush;
    Nanos batchStart = lastFlush;
    std::uint64_t samplesBefore = 0;  // at batchStart
    bool waitForFirst = true;
    while (!ending_) {
      if (stopRequested(hooks_)) {
        finish(Ending::stopped);
        break;
      }
      Nanos now = clock_.now();
      // The time is up on this clock once the first sample is in: what
      // the queue holds still counts, then it ends.
      const bool timeUp = plan_.duration && begun_ && now - firstSeen_ >= *plan_.duration;
      const bool failureStands = failedAt_ && now - *failedAt_ >= hooks_.departureGrace;
      const Nanos wait = waitForFirst && !timeUp && !failureStands ? waitLimit(now) : Nanos{0};
      const std::size_t taken = source_.take(events, wait);
      for (std::size_t i = 0; i < taken && !ending_; ++i) take(events[i]);
      if (ending_) break;
      if (taken == events.size()) continue;  // more are waiting
      if (timeUp && taken == 0) {
        finish(Ending::complete);
        end_ = start_ + *plan_.duration;
        break;
      }
      if (failureStands && taken == 0) {
        finish(Ending::sourceFailed, ORM_REQUEST_FAILED);
        break;
      }
      now = clock_.now();
      if (now - lastFlush >= hooks_.flushPeriod) {
        output_.flush();
        lastFlush = now;
      }
      if (hooks_.progress && begun_ && now - lastProgress >= hooks_.progressPeriod) {
        hooks_.progress(Progress{summary_.samples, sinceStart_});
        lastProgress = now;
      }
      // The queue was emptied: sleep while the next batch gathers, or, when
      // nothing came, wait for the first event of the next one.
      waitForFirst = taken == 0;
      if (waitForFirst) continue;
      const Nanos batch = batchLength(now - batchStart, summary_.samples - samplesBefore);
      samplesBefore = summary_.samples;
      batchStart = now;
      clock_.sleepUntil(now + std::min(batch, waitLimit(now)));
    }
  }

  // The longest wait now: a stop must be seen, the duration's end and a
  // failure's grace must not be slept through.
  Nanos waitLimit(Nanos now) const {
    Nanos limit = hooks_.longestWait;
    if (plan_.duration && begun_) limit = std::min(limit, firstSeen_ + *plan_.duration - now);
    if (failedAt_) limit = std::min(limit, *failedAt_ + hooks_.departureGrace - now);
    return std::max(limit, Nanos{0});
  }

  // The sleep before the next batch: at most a quarter of what fills the
  // queue at the rate of the last batch.
  Nanos batchLength(Nanos took, std::uint64_t samples) const {
    if (samples == 0 || took.count() <= 0) return hooks_.longestBatch;
    const double perSample = static_cast<double>(took.count()) / static_cast<double>(samples);
    const double fills = perSample * static_cast<double>(hooks_.queueEvents) /
                         static_cast<double>(std::max<std::size_t>(perPoll_, 1));
    const Nanos quarter = nanos(static_cast<std::int64_t>(fills / 4));
    return std::clamp(quarter, kShortestBatch, hooks_.longestBatch);
  }

  void take(const OrmEvent& event) {
    switch (event.kind) {
      case ORM_EVENT_SAMPLE:
        takeSample(event);
        return;
      case ORM_EVENT_FAILED:
        // Said only once the host has had time to report a departure.
        if (!failedAt_) {
          failedAt_ = clock_.now();
          failedPoll_ = event.poll;
        }
        return;
      case ORM_EVENT_LOST:
        afterLost_ = true;
        return;
      case ORM_EVENT_DEPARTED:
        finish(Ending::sourceFailed, ORM_NOT_CONNECTED);
        return;
      default:
        return;  // the state: the first poll's samples follow
    }
  }

  void takeSample(const OrmEvent& event) {
    // A poll after a failed one answered: the board is there, the failure stands.
    if (failedAt_ && event.poll > failedPoll_) {
      finish(Ending::sourceFailed, ORM_REQUEST_FAILED);
      return;
    }
    if (event.poll != poll_) {
      // A poll's events come together; the queue drops the oldest, so the
      // first poll after a drop may have lost its head: it is skipped.
      poll_ = event.poll;
      filled_ = 0;
      head_ = event;
      skipping_ = std::exchange(afterLost_, false);
    }
    if (skipping_) {
      if (lastPollOfPlan(event.poll)) finish(Ending::complete);
      return;
    }
    if (event.source == ORM_SOURCE_LINES) {
      for (std::size_t byte = 0; byte < lines_.size(); ++byte)
        lines_[byte] = static_cast<std::uint8_t>(event.lines >> (8 * byte));
    } else if (const std::size_t counter = filled_ - (lines_.empty() ? 0 : 1);
               counter < counts_.size()) {
      counts_[counter] = event.raw;
    }
    if (++filled_ == perPoll_) write(head_);
  }

  void write(const OrmEvent& head) {
    const Nanos started = nanos(head.t_mono_ns - head.span_ns);
    if (!begun_) {
      start_ = started;
      firstSeen_ = clock_.now();
      writer_.begin(WallTime{
          std::chrono::duration_cast<WallTime::duration>(nanos(head.t_utc_ns - head.span_ns))});
      begun_ = true;
    } else {
      const Nanos gap = started - previous_;
      summary_.longestGap = std::max(summary_.longestGap, gap);
      if (head.poll > lastPoll_ + 1) summary_.dropped += head.poll - lastPoll_ - 1;
    }
    const Nanos time = started - start_;
    if (plan_.duration && time >= *plan_.duration) {
      finish(Ending::complete);
      end_ = start_ + *plan_.duration;
      return;
    }
    previous_ = started;
    lastPoll_ = head.poll;
    if (head.late != 0) ++summary_.late;
    writer_.write(Sample{time, lines_, counts_});
    ++summary_.samples;
    if (summary_.samples == 1) output_.flush();  // the header and the first sample, at once
    end_ = nanos(head.t_mono_ns);
    sinceStart_ = end_ - start_;
    judgeReadTime(nanos(head.span_ns));
    if (plan_.samples && summary_.samples >= *plan_.samples) finish(Ending::complete);
    if (lastPollOfPlan(head.poll)) finish(Ending::complete);
  }

  // The watch makes as many polls as the plan has samples: after its last,
  // nothing more comes, though the queue may have dropped samples before.
  bool lastPollOfPlan(std::uint64_t poll) const { return plan_.samples && poll >= *plan_.samples; }

  // The first samples' reads against the interval: said once, when even
  // the quickest read is longer.
  void judgeReadTime(Nanos readTime) {
    if (!hooks_.tooFast || plan_.interval.count() <= 0 || judged_) return;
    quickestRead_ = summary_.samples == 1 ? readTime : std::min(quickestRead_, readTime);
    const bool lastJudged = summary_.samples >= hooks_.judgedSamples ||
                            (plan_.samples && summary_.samples >= *plan_.samples);
    if (!lastJudged) return;
    judged_ = true;
    if (quickestRead_ > plan_.interval) hooks_.tooFast(quickestRead_);
  }

  const Plan& plan_;
  EventSource& source_;
  Writer& writer_;
  Output& output_;
  Clock& clock_;
  const RecorderHooks& hooks_;
  const std::size_t perPoll_;  // sample events a poll gives
  std::vector<std::uint8_t> lines_;
  std::vector<std::uint16_t> counts_;
  std::uint64_t poll_ = 0;  // the poll whose events are being gathered
  std::size_t filled_ = 0;  // how many of them are in
  OrmEvent head_{};         // its first event: its times
  bool skipping_ = false;   // its head was dropped
  bool afterLost_ = false;  // events were dropped before the next poll's
  std::uint64_t lastPoll_ = 0;
  std::optional<Nanos> failedAt_;  // when a failed poll was seen (on the clock)
  std::uint64_t failedPoll_ = 0;
  Nanos start_{0}, end_{0}, previous_{0}, sinceStart_{0};  // on the events' clock
  Nanos firstSeen_{0};                                     // on the clock
  Summary summary_;
  bool begun_ = false;  // the writer's header is out
  bool judged_ = false;
  Nanos quickestRead_{0};
};

}  // namespace

Summary record(const Plan& plan, const Layout& layout, EventSource& source, Writer& writer,
               Output& output, Clock& clock, const RecorderHooks& hooks) {
  return Recorder(plan, layout, source, writer, output, clock, hooks).run();
}

}  // namespace recording
