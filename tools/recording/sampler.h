/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The sampling loop: takes samples from a source, stamps them with the clock
// relative to the first one, hands them to a writer, until the plan is done,
// a stop is requested, the source fails or the output does.
//
// With an interval, sample k is due at k x interval after the first; the
// loop sleeps to that absolute deadline, so the rate holds on average
// without drift. A sample that could not start before the next one was due
// is counted late; it is still taken (at once), never skipped or invented.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "tools/recording/clock.h"
#include "tools/recording/sample.h"
#include "tools/recording/writer.h"

namespace recording {

// Where the values come from.
class Source {
 public:
  virtual ~Source() = default;
  // Fills one sample's values; false when it could not (then failure() says why).
  virtual bool read(std::span<std::uint8_t> lines, std::span<std::uint16_t> counts) = 0;
  virtual std::string failure() const = 0;
};

struct Plan {
  std::optional<std::uint64_t> samples;  // stop after this many
  std::optional<Nanos> duration;         // time from the first sample: ends when it is up
  Nanos interval{0};                     // 0: as fast as the source answers
};

struct Progress {
  std::uint64_t samples = 0;
  Nanos elapsed{0};
};

enum class Ending {
  complete,      // the plan was carried out
  stopped,       // a stop was requested
  sourceFailed,  // the source could not give a sample (failure says why)
  writeFailed,   // the output could not be written (failure says why)
  readerGone,    // the output is a pipe whose reader has closed it
};

struct Summary {
  Ending ending = Ending::complete;
  std::string failure;
  std::uint64_t samples = 0;  // written to the writer
  Nanos elapsed{0};           // from the first sample to the end
  Nanos longestGap{0};        // between the starts of two samples in a row
  std::uint64_t late = 0;
};

struct SamplerHooks {
  // Set (non-zero) to end the recording, e.g. from a signal handler.
  const std::atomic<int>* stop = nullptr;
  // Called about every progressPeriod while sampling.
  std::function<void(const Progress&)> progress;
  Nanos progressPeriod{std::chrono::milliseconds(250)};
  // Buffered text reaches the output at least this often.
  Nanos flushPeriod{std::chrono::milliseconds(100)};
  // The longest single sleep, so that a stop is seen this soon even if it
  // came just before a sleep began.
  Nanos longestSleep{std::chrono::milliseconds(100)};
  // Called once, before the second sample is due, when the first samples'
  // reads took longer than the interval: the rate the board can keep.
  std::function<void(Nanos readTime)> tooFast;
  // How many samples' reads judge that.
  std::uint64_t judgedSamples = 3;
};

// Runs the recording: the first sample, writer.begin() with its time of
// day, the samples, writer.finish(). Write errors end it with writeFailed (or
// readerGone); nothing after a failed write counts.
Summary record(const Plan& plan, const Layout& layout, Source& source, Writer& writer,
               Output& output, Clock& clock, const SamplerHooks& hooks = {});

}  // namespace recording
