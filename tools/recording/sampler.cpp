// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/recording/sampler.h"

#include <algorithm>
#include <vector>

namespace recording {
namespace {

bool stopRequested(const SamplerHooks& hooks) {
  return hooks.stop != nullptr && hooks.stop->load(std::memory_order_relaxed) != 0;
}

class Loop {
 public:
  Loop(const Plan& plan, const Layout& layout, Source& source, Writer& writer, Output& output,
       Clock& clock, const SamplerHooks& hooks)
      : plan_(plan),
        source_(source),
        writer_(writer),
        output_(output),
        clock_(clock),
        hooks_(hooks),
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
  // True when the plan's duration is up at `now` (after the first sample).
  bool durationUp(Nanos now) const { return plan_.duration && now - start_ >= *plan_.duration; }

  // The first samples' reads against the interval: said once, before the
  // sample after them is due, when even the quickest read is longer.
  void judgeReadTime(std::uint64_t k, Nanos readTime) {
    if (!hooks_.tooFast || plan_.interval.count() <= 0 || judged_) return;
    quickestRead_ = k == 0 ? readTime : std::min(quickestRead_, readTime);
    const bool lastJudged =
        k + 1 >= hooks_.judgedSamples || (plan_.samples && k + 1 >= *plan_.samples);
    if (!lastJudged) return;
    judged_ = true;
    if (quickestRead_ > plan_.interval) hooks_.tooFast(quickestRead_);
  }

  void sample() {
    start_ = end_ = clock_.now();
    Nanos lastFlush = start_, lastProgress = start_, previous = start_;
    for (std::uint64_t k = 0;; ++k) {
      if (plan_.samples && k >= *plan_.samples) break;
      Nanos now = clock_.now();
      // The duration is wall time from the first sample: late samples do
      // not stretch it.
      if (k > 0 && durationUp(now)) {
        end_ = now;
        return;
      }
      if (plan_.interval.count() > 0 && k > 0) {
        const Nanos due = start_ + plan_.interval * static_cast<std::int64_t>(k);
        if (plan_.duration && due - start_ >= *plan_.duration) {
          end_ = std::max(now, start_ + *plan_.duration);
          return;
        }
        while (now < due && !stopRequested(hooks_)) {
          clock_.sleepUntil(std::min(due, now + hooks_.longestSleep));
          now = clock_.now();
        }
        if (now - due >= plan_.interval) ++summary_.late;
      }
      if (stopRequested(hooks_)) {
        summary_.ending = Ending::stopped;
        end_ = now;
        return;
      }
      WallTime wall{};
      if (k == 0) {
        start_ = lastFlush = lastProgress = previous = now;
        wall = clock_.wallNow();
      }
      if (!source_.read(lines_, counts_)) {
        summary_.ending = Ending::sourceFailed;
        summary_.failure = source_.failure();
        end_ = clock_.now();
        return;
      }
      if (k == 0) {
        writer_.begin(wall);
        begun_ = true;
      }
      writer_.write(Sample{now - start_, lines_, counts_});
      ++summary_.samples;
      if (k == 0) output_.flush();  // the header and the first sample, at once
      summary_.longestGap = std::max(summary_.longestGap, now - previous);
      previous = now;
      end_ = clock_.now();
      judgeReadTime(k, end_ - now);
      if (end_ - lastFlush >= hooks_.flushPeriod) {
        output_.flush();
        lastFlush = end_;
      }
      if (hooks_.progress && end_ - lastProgress >= hooks_.progressPeriod) {
        hooks_.progress(Progress{summary_.samples, end_ - start_});
        lastProgress = end_;
      }
    }
  }

  const Plan& plan_;
  Source& source_;
  Writer& writer_;
  Output& output_;
  Clock& clock_;
  const SamplerHooks& hooks_;
  std::vector<std::uint8_t> lines_;
  std::vector<std::uint16_t> counts_;
  Nanos start_{0}, end_{0};
  Summary summary_;
  bool begun_ = false;  // the writer's header is out
  bool judged_ = false;
  Nanos quickestRead_{0};
};

}  // namespace

Summary record(const Plan& plan, const Layout& layout, Source& source, Writer& writer,
               Output& output, Clock& clock, const SamplerHooks& hooks) {
  return Loop(plan, layout, source, writer, output, clock, hooks).run();
}

}  // namespace recording
