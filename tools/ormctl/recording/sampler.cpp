/*
 * Takes samples from a source at a planned pace and hands each to a writer, until the plan is met,
 * a stop is asked for, or the source or the output fails. record() builds a Loop and runs it once;
 * the Loop keeps references to most of its arguments, so they must outlive the call. The same two
 * buffers are refilled for each sample, and a Summary gathers the counts, the ending and the
 * failure text.
 */
#include "tools/ormctl/recording/sampler.h"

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
      writer_.begin();
      output_.flush();
      sample();
      writer_.finish(end_ - start_);
      output_.flush();
    } catch (const WriteError& e) {
      summary_.ending = Ending::writeFailed;
      summary_.failure = e.what();
    }
    summary_.elapsed = end_ - start_;
    return summary_;
  }

 private:
  void sample() {
    start_ = end_ = clock_.now();
    Nanos lastFlush = start_, lastProgress = start_, previous = start_;
    for (std::uint64_t k = 0;; ++k) {
      if (plan_.samples && k >= *plan_.samples) break;
      Nanos now = clock_.now();
      if (plan_.interval.count() > 0 && k > 0) {
        // Due times are counted from the start, not from the previous sample, so delays do not add
        // up: at 10 ms, sample 3 is due at 30 ms.
        const Nanos due = start_ + plan_.interval * static_cast<std::int64_t>(k);
        if (plan_.duration && due - start_ >= *plan_.duration) {
          // The last interval belongs to the recording: 25 ms at 10 ms gives samples at 0, 10 and
          // 20 ms and an end of at least 25 ms.
          end_ = std::max(now, start_ + *plan_.duration);
          return;
        }
        // Sleeps in slices of at most longestSleep so that a stop is seen; an early wake goes
        // round again.
        while (now < due && !stopRequested(hooks_)) {
          clock_.sleepUntil(std::min(due, now + hooks_.longestSleep));
          now = clock_.now();
        }
        // Late means a whole interval or more behind: at 10 ms, sample 3 counts from 40 ms on.
        if (now - due >= plan_.interval) ++summary_.late;
      } else if (k > 0 && plan_.duration && now - start_ >= *plan_.duration) {
        end_ = now;
        return;
      }
      if (stopRequested(hooks_)) {
        summary_.ending = Ending::stopped;
        end_ = now;
        return;
      }
      // Time 0 is the moment of the first sample.
      if (k == 0) start_ = lastFlush = lastProgress = previous = now;
      if (!source_.read(lines_, counts_)) {
        summary_.ending = Ending::sourceFailed;
        summary_.failure = source_.failure();
        end_ = clock_.now();
        return;
      }
      writer_.write(Sample{now - start_, lines_, counts_});
      ++summary_.samples;
      summary_.longestGap = std::max(summary_.longestGap, now - previous);
      previous = now;
      end_ = clock_.now();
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
};

}  // namespace

Summary record(const Plan& plan, const Layout& layout, Source& source, Writer& writer,
               Output& output, Clock& clock, const SamplerHooks& hooks) {
  return Loop(plan, layout, source, writer, output, clock, hooks).run();
}

}  // namespace recording
