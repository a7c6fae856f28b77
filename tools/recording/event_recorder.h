/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// A recording from a sampling watch (ormlink_events.h, ORM_WATCH_SAMPLES):
// the library's engine polls the board on the interval's grid and queues
// each poll's sample events; this turns them into samples, stamped relative
// to the first one, and hands them to a writer, until the plan is done, a
// stop is requested, the board fails or leaves, or the output fails.
//
// The engine keeps the grid: a poll that could not start before the next
// one was due is marked late and the grid goes on from the next point (no
// burst to catch up); the sample of a missed point is missing, never
// invented. The events are taken in batches, with a sleep between them, so
// that a sample costs the reader next to nothing beyond the engine's
// request.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "library/ormlink_events.h"
#include "tools/recording/clock.h"
#include "tools/recording/sample.h"
#include "tools/recording/writer.h"

namespace recording {

// Where the events come from: a sampling watch of the lines (when the layout
// has lines) and of the layout's counters, in its order. A counter's column
// holds the 16-bit count read (the watch's total would need the counter's
// mode and load, which a recording is not told).
class EventSource {
 public:
  virtual ~EventSource() = default;
  // Takes up to events.size() events, waiting up to `wait` for the first
  // (0: not at all). Returns how many.
  virtual std::size_t take(std::span<OrmEvent> events, Nanos wait) = 0;
};

struct Plan {
  std::optional<std::uint64_t> samples;  // stop after this many
  std::optional<Nanos> duration;         // time from the first sample: ends when it is up
  Nanos interval{0};                     // 0: as fast as the board answers
};

struct Progress {
  std::uint64_t samples = 0;
  Nanos elapsed{0};
};

enum class Ending {
  complete,      // the plan was carried out
  stopped,       // a stop was requested
  sourceFailed,  // a poll's request failed, or the board left (status says which)
  writeFailed,   // the output could not be written (failure says why)
  readerGone,    // the output is a pipe whose reader has closed it
};

struct Summary {
  Ending ending = Ending::complete;
  SInt8 status = ORM_SUCCESS;  // sourceFailed: ORM_REQUEST_FAILED or ORM_NOT_CONNECTED
  std::string failure;         // writeFailed, readerGone: what the output said
  std::uint64_t samples = 0;   // written to the writer
  Nanos elapsed{0};            // from the first sample to the end
  Nanos longestGap{0};         // between the starts of two samples in a row
  std::uint64_t late = 0;      // samples whose poll came late (see ormlink_events.h)
  std::uint64_t dropped = 0;   // polls whose samples the full queue dropped
};

struct RecorderHooks {
  // Set (non-zero) to end the recording, e.g. from a signal handler.
  const std::atomic<int>* stop = nullptr;
  // Called about every progressPeriod while sampling.
  std::function<void(const Progress&)> progress;
  Nanos progressPeriod{std::chrono::milliseconds(250)};
  // Buffered text reaches the output at least this often.
  Nanos flushPeriod{std::chrono::milliseconds(100)};
  // The longest wait for events, so that a stop is seen this soon.
  Nanos longestWait{std::chrono::milliseconds(100)};
  // The longest sleep between two batches of events; shorter when the
  // queue (queueEvents) would fill up at the rate the samples come.
  Nanos longestBatch{std::chrono::milliseconds(50)};
  std::size_t queueEvents = 1024;
  // After a failed poll, how long its board has to be reported gone before
  // the failure stands (the host may report a departure a moment after the
  // request that failed because of it).
  Nanos departureGrace{std::chrono::milliseconds(100)};
  // Called once, when the first samples' reads took longer than the
  // interval: the rate the board can keep.
  std::function<void(Nanos readTime)> tooFast;
  // How many samples' reads judge that.
  std::uint64_t judgedSamples = 3;
};

// Runs the recording: writer.begin() with the first sample's time of day,
// the samples, writer.finish(). Write errors end it with writeFailed (or
// readerGone); nothing after a failed write counts.
Summary record(const Plan& plan, const Layout& layout, EventSource& source, Writer& writer,
               Output& output, Clock& clock, const RecorderHooks& hooks = {});

}  // namespace recording
