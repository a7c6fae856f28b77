// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "library/watch_engine.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

#include "common/board_models.h"
#include "common/board_protocol.h"
#include "library/board_request.h"

namespace ormlink {
namespace {

// Runs a watch from its first reading to its end: start() opens the link, finds the board, checks
// the plan against its model, queues the initial state and only then launches the thread. The
// thread calls poll(), which reads a present board or looks for an absent one, and events are
// gathered in batch_ before queueBatch() hands them over. Changes are judged against the lines of
// the last reading and the counters' running state. The statistics are atomics, because callers
// may read them while the thread is polling.
std::int64_t utcNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Watch::Watch(WatchPlan plan) : plan_(std::move(plan)), link_(plan_.board), queue_(plan_.queueSize) {
  counters_.reserve(plan_.counters.size());
  for (const CounterPlan& counter : plan_.counters) counters_.emplace_back(counter);
  // A poll for changes makes at most 64 edges and one event for each counter, so this room is
  // enough without growing: with 3 counters it is 64 + 6 + 2 = 72 events.
  batch_.reserve(64 + 2 * plan_.counters.size() + 2);
  // Taken once, so the UTC times of events advance with the monotonic clock, and a later change of
  // the system time does not make them jump.
  utcOffsetNs_ = utcNowNs() - host::monotonicNanoseconds();
}

Watch::~Watch() {
  thread_.request_stop();
  // A watch given up by start() before its thread was launched has nothing to join.
  if (thread_.joinable()) thread_.join();
}

SInt8 Watch::start(WatchPlan plan, std::unique_ptr<Watch>& watch) {
  std::unique_ptr<Watch> made;
  try {
    made = std::make_unique<Watch>(std::move(plan));
  } catch (const std::bad_alloc&) {
    return ORM_NO_RESOURCES;
  }
  if (!made->link_.open()) return ORM_HOST_FAILED;
  if (!made->link_.find()) return ORM_NOT_CONNECTED;
  const models::ModelRow* model = models::findProgrammed(made->link_.productID());
  if (const SInt8 status =
          checkPlanAgainstModel(made->plan_, model->dioBytes, model->counterBlocks);
      status != ORM_SUCCESS) {
    return status;
  }
  // read() packs the lines into 64 bits through an 8-byte buffer, so a wider model is read only as
  // far as its first 8 bytes.
  made->dioBytes_ = std::min<std::size_t>(model->dioBytes, 8);
  if (!made->queue_.valid()) return ORM_NO_RESOURCES;

  Reading first;
  host::IOReturn failure = host::kIOReturnSuccess;
  const std::int64_t begin = host::monotonicNanoseconds();
  if (!made->read(first, failure)) {
    return made->link_.departedAfter(failure) ? ORM_NOT_CONNECTED : ORM_REQUEST_FAILED;
  }
  const std::int64_t end = host::monotonicNanoseconds();
  made->lastReadNs_ = made->lastRoundNs_ = end;
  // The initial reading counts as poll 1. With a limit of 1 poll, run() therefore finds none left
  // and the thread ends at once.
  made->poll_ = 1;
  // The state goes before the samples: queueState() restarts the counters from this reading, and
  // the samples then report the totals that result.
  made->queueState(first, end, end - begin, 0, false);
  if (made->plan_.sampling) made->queueSamples(first, end, end - begin, 0, false);
  made->polls_ = 1;
  try {
    Watch* self = made.get();
    // Launched last, because the thread uses the fields above without a lock. The raw pointer
    // stays good when `made` is moved, since only the ownership moves and not the object, and the
    // destructor joins the thread before the members go.
    made->thread_ = std::jthread([self](std::stop_token stop) { self->run(std::move(stop)); });
  } catch (const std::system_error&) {
    return ORM_NO_RESOURCES;
  }
  watch = std::move(made);
  return ORM_SUCCESS;
}

// Each figure is loaded on its own, so during a poll they may belong to slightly different
// moments.
void Watch::stats(OrmWatchStats& out) const {
  out.polls = polls_.load();
  out.late_polls = latePolls_.load();
  out.failed_polls = failedPolls_.load();
  out.events = events_.load();
  out.lost = queue_.lostTotal();
}

// The counts are in the order of plan_.counters, which lets callers use one index for both. After
// a failure the reading may be partly filled and must not be used. Without watched lines no line
// request is sent and reading.lines keeps its value.
bool Watch::read(Reading& reading, host::IOReturn& failure) {
  host::DeviceInterface* device = link_.device();
  if (plan_.lines != 0) {
    std::array<UInt8, 8> image{};
    const std::size_t bytes = dioBytes_;
    const RequestOutcome outcome = sendVendorRequest(
        device, protocol::kVendorIn, protocol::kDioRead, 0, 0, {image.data(), bytes});
    if (!outcome.succeeded()) {
      failure = outcome.status;
      return false;
    }
    std::uint64_t levels = 0;
    for (std::size_t i = 0; i < bytes; ++i) levels |= std::uint64_t{image[i]} << (8 * i);
    reading.lines = levels & plan_.lines;
  }
  reading.counts.clear();
  for (const CounterPlan& counter : plan_.counters) {
    std::array<UInt8, 2> wire{};
    // The request's value carries the counter in its high byte and the block in its low byte:
    // counter 2 of block 1 is 0x0201.
    const RequestOutcome outcome =
        sendVendorRequest(device, protocol::kVendorIn, protocol::kCounterRead,
                          static_cast<UInt16>((counter.counter << 8) | counter.block), 0, wire);
    if (!outcome.succeeded()) {
      failure = outcome.status;
      return false;
    }
    // The low byte comes first: 0x34 then 0x12 is the count 0x1234.
    reading.counts.push_back(static_cast<std::uint16_t>(wire[0] | (wire[1] << 8)));
  }
  return true;
}

OrmEvent Watch::makeEvent(UInt8 kind, UInt8 source, std::int64_t at, std::int64_t span,
                          std::int64_t gap, bool late) {
  OrmEvent event{};
  event.size = sizeof(OrmEvent);
  event.kind = kind;
  event.source = source;
  // The mark of an earlier late poll goes on every event of the batch, because it is cleared only
  // when the batch is queued.
  event.late = late || missedSinceEvent_ ? 1 : 0;
  event.seq = ++seq_;
  event.t_mono_ns = at;
  event.t_utc_ns = at + utcOffsetNs_;
  event.gap_ns = gap;
  event.span_ns = span;
  event.poll = poll_;
  return event;
}

void Watch::queueState(const Reading& reading, std::int64_t at, std::int64_t span, std::int64_t gap,
                       bool late) {
  // The new levels and counts become the base for later comparisons, so a change between the
  // previous base and this reading is not reported as an edge or as pulses.
  if (plan_.lines != 0) lines_ = reading.lines;
  for (std::size_t i = 0; i < counters_.size(); ++i) counters_[i].restart(reading.counts[i]);
  queueReading(ORM_EVENT_STATE, reading, at, span, gap, late, {});
}

// Everything one poll read, changed or not: the lines, then each counter
// (whose total was brought up to date by the caller).
void Watch::queueSamples(const Reading& reading, std::int64_t at, std::int64_t span,
                         std::int64_t gap, bool late, std::span<const bool> ambiguous) {
  queueReading(ORM_EVENT_SAMPLE, reading, at, span, gap, late, ambiguous);
}

void Watch::queueReading(UInt8 kind, const Reading& reading, std::int64_t at, std::int64_t span,
                         std::int64_t gap, bool late, std::span<const bool> ambiguous) {
  batch_.clear();
  if (plan_.lines != 0) {
    OrmEvent event = makeEvent(kind, ORM_SOURCE_LINES, at, span, gap, late);
    event.lines = reading.lines;
    event.lines_mask = plan_.lines;
    batch_.push_back(event);
  }
  for (std::size_t i = 0; i < counters_.size(); ++i) {
    OrmEvent event = makeEvent(kind, ORM_SOURCE_COUNTER, at, span, gap, late);
    // An empty span means no marks: the state events and the first samples get 0 here.
    event.ambiguous = i < ambiguous.size() && ambiguous[i] ? 1 : 0;
    event.block = plan_.counters[i].block;
    event.counter = plan_.counters[i].counter;
    event.raw = reading.counts[i];
    event.total = counters_[i].total();
    batch_.push_back(event);
  }
  queueBatch();
}

void Watch::queueBatch() {
  if (batch_.empty()) return;
  // Set before the push, so the total already covers the batch by the time a reader can take it.
  events_ = seq_;
  queue_.push(batch_);
  missedSinceEvent_ = false;
}

bool Watch::pollsLeft() const {
  return plan_.polls == 0 || poll_ < plan_.polls;
}

void Watch::run(std::stop_token stop) {
  const std::int64_t interval = plan_.intervalNs;
  if (interval == 0) {
    runBackToBack(stop);
    return;
  }
  // The grid starts from the end of the initial reading, which was poll 1.
  std::int64_t deadline = lastRoundNs_ + interval;
  while (pollsLeft() && host::waitUntil(deadline, stop)) {
    poll();
    const std::int64_t now = host::monotonicNanoseconds();
    // With an interval of 10, a deadline of 100 and a poll that ends at 137, the next deadline is
    // first 110, then 110 + (27 / 10 + 1) * 10 = 140: the points 110, 120 and 130 are skipped.
    deadline += interval;
    // Behind: the polls whose time has passed are skipped, not raced. A
    // poll due right now is not behind (a clock that moves in steps of the
    // interval reaches it exactly).
    if (deadline < now) deadline += ((now - deadline) / interval + 1) * interval;
  }
}

// An interval of 0 (sampling watches): each poll as soon as the one before
// it ended, with no wait between them, so that a poll costs its requests
// and nothing more. A board that has left is looked for every
// kLookInterval, not back to back.
void Watch::runBackToBack(std::stop_token stop) {
  constexpr std::int64_t kLookInterval = 10'000'000;
  while (pollsLeft() && !stop.stop_requested()) {
    if (!present_ && !host::waitUntil(lastRoundNs_ + kLookInterval, stop)) return;
    poll();
  }
}

// The count goes up once the poll's events are queued.
void Watch::poll() {
  // Raised before the work, so the events made in this poll carry its own number.
  ++poll_;
  if (present_) {
    pollPresent();
  } else {
    lookForBoard();
  }
  ++polls_;
}

bool Watch::modelFits() const {
  const models::ModelRow* model = models::findProgrammed(link_.productID());
  // read() keeps using the width fixed by start(), so a returning board must have the same one,
  // and the plan's lines and counters must still exist on it.
  return model != nullptr && std::min<std::size_t>(model->dioBytes, 8) == dioBytes_ &&
         checkPlanAgainstModel(plan_, model->dioBytes, model->counterBlocks) == ORM_SUCCESS;
}

void Watch::pollPresent() {
  if (polls_ % 1024 == 1023) link_.takeReports();
  Reading reading;
  host::IOReturn failure = host::kIOReturnSuccess;
  const std::int64_t begin = host::monotonicNanoseconds();
  const bool ok = read(reading, failure);
  const std::int64_t end = host::monotonicNanoseconds();
  // This gap runs from the end of the last poll, whatever its outcome, while the gap given in
  // events runs from the last successful read. On a 10 ms grid, a second failure in a row has
  // about 10 ms here but 20 ms in its event.
  const std::int64_t roundGap = end - lastRoundNs_;
  lastRoundNs_ = end;
  if (!ok) {
    // The board is still there, so the watch carries on and lastReadNs_ stays put. A watch of
    // changes only counts the failure; a sampling watch also queues an event for it.
    if (!link_.departedAfter(failure)) {
      ++failedPolls_;
      if (plan_.sampling) {
        batch_.assign(1, makeEvent(ORM_EVENT_FAILED, ORM_SOURCE_BOARD, end, end - begin,
                                   end - lastReadNs_, isLate(roundGap)));
        queueBatch();
      }
      return;
    }
    present_ = false;
    const bool late = isLate(roundGap);
    if (late) ++latePolls_;
    batch_.assign(1, makeEvent(ORM_EVENT_DEPARTED, ORM_SOURCE_BOARD, end, end - begin,
                               end - lastReadNs_, late));
    queueBatch();
    return;
  }
  const std::int64_t gap = end - lastReadNs_;
  lastReadNs_ = end;
  // Measured from the last successful read: at a 10 ms interval, a good read after one failed poll
  // has a gap of about 20 ms, over the limit of 15 ms, and is marked late.
  const bool late = isLate(gap);
  if (late) ++latePolls_;
  if (plan_.sampling) {
    queueSamplesOf(reading, end, end - begin, gap, late);
    return;
  }
  batch_.clear();
  const std::uint64_t changed = (reading.lines ^ lines_) & plan_.lines;
  for (unsigned line = 0; line < 64; ++line) {
    if (((changed >> line) & 1u) == 0) continue;
    OrmEvent edge = makeEvent(ORM_EVENT_EDGE, ORM_SOURCE_LINES, end, end - begin, gap, late);
    edge.line = static_cast<UInt8>(line);
    edge.rising = ((reading.lines >> line) & 1u) != 0 ? 1 : 0;
    // Counted separately for each line and not reset when a board comes back, so the numbers run
    // on through a departure.
    edge.line_seq = ++lineSeq_[line];
    batch_.push_back(edge);
  }
  lines_ = reading.lines;
  for (std::size_t i = 0; i < counters_.size(); ++i) {
    const CounterExtension::Step step = counters_[i].update(reading.counts[i], gap);
    // An ambiguous step is queued even with no pulses, since its zero cannot be relied on.
    if (step.pulses == 0 && !step.ambiguous) continue;
    OrmEvent count = makeEvent(ORM_EVENT_COUNTER, ORM_SOURCE_COUNTER, end, end - begin, gap, late);
    count.ambiguous = step.ambiguous ? 1 : 0;
    count.block = plan_.counters[i].block;
    count.counter = plan_.counters[i].counter;
    count.raw = reading.counts[i];
    count.total = counters_[i].total();
    batch_.push_back(count);
  }
  // A late poll that saw nothing new may still have missed changes: the
  // next event carries its mark.
  if (batch_.empty() && late) missedSinceEvent_ = true;
  queueBatch();
}

// A board of another model at the place is not the one watched: the watch
// waits on.
void Watch::lookForBoard() {
  const std::int64_t begin = host::monotonicNanoseconds();
  if (!link_.find() || !modelFits()) {
    // Only the time of the round moves on. lastReadNs_ keeps the last good read, so the gap of the
    // arrived event spans the whole absence.
    lastRoundNs_ = host::monotonicNanoseconds();
    return;
  }
  Reading reading;
  host::IOReturn failure = host::kIOReturnSuccess;
  if (!read(reading, failure)) {
    link_.departedAfter(failure);  // looked for again at the next poll
    lastRoundNs_ = host::monotonicNanoseconds();
    return;
  }
  const std::int64_t end = host::monotonicNanoseconds();
  const std::int64_t roundGap = end - lastRoundNs_;
  lastRoundNs_ = end;
  const bool late = isLate(roundGap);
  if (late) ++latePolls_;
  present_ = true;
  batch_.assign(
      1, makeEvent(ORM_EVENT_ARRIVED, ORM_SOURCE_BOARD, end, end - begin, end - lastReadNs_, late));
  lastReadNs_ = end;
  // Queued on its own before the state, because queueReading() clears batch_ before it fills it.
  queueBatch();
  queueState(reading, end, end - begin, roundGap, late);
  if (plan_.sampling) queueSamples(reading, end, end - begin, roundGap, late);
}

// A sampling watch's poll: the counters' totals brought up to date, then
// the samples.
void Watch::queueSamplesOf(const Reading& reading, std::int64_t at, std::int64_t span,
                           std::int64_t gap, bool late) {
  std::array<bool, ORM_WATCH_MAX_COUNTERS> ambiguous{};
  // The update comes before the samples are made, since they report each counter's total.
  // makeWatchPlan() limits the number of counters to ORM_WATCH_MAX_COUNTERS, so the index stays
  // inside the array.
  for (std::size_t i = 0; i < counters_.size(); ++i)
    ambiguous[i] = counters_[i].update(reading.counts[i], gap).ambiguous;
  lines_ = reading.lines;
  queueSamples(reading, at, span, gap, late, std::span(ambiguous).first(counters_.size()));
}

}  // namespace ormlink
