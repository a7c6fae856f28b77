/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The event engine: one watch polls one board in a thread of its own, on a
// fixed grid of the interval on the host's monotonic clock (a poll that
// falls behind skips to the next point of the grid rather than catching up
// in a burst), and turns what changed into events on its queue.
//
// Each poll reads the watched lines (one request for all of them) and each
// watched counter (one request each) through the watch's own connection to
// the board (BoardLink). A failed read whose board has left becomes a
// departed event; from then on each poll looks for the board, and when it is
// back, an arrived event and the state events follow.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "library/board_link.h"
#include "library/counter_extension.h"
#include "library/event_queue.h"
#include "library/watch_plan.h"

namespace ormlink {

class Watch {
 public:
  // Finds the board, checks the plan against its model, reads the initial
  // state and starts the thread. ORM_SUCCESS and the watch, or the status.
  static SInt8 start(WatchPlan plan, std::unique_ptr<Watch>& watch);
  explicit Watch(WatchPlan plan);  // not yet started: see start()
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch();

  EventQueue& queue() { return queue_; }
  void stats(OrmWatchStats& out) const;

 private:
  // One read of everything watched: true when every request succeeded,
  // else the first failure's status in `failure`.
  struct Reading {
    std::uint64_t lines = 0;
    std::vector<std::uint16_t> counts;
  };
  bool read(Reading& reading, host::IOReturn& failure);

  void run(std::stop_token stop);
  void runBackToBack(std::stop_token stop);
  bool pollsLeft() const;
  void poll();
  void pollPresent();
  void lookForBoard();
  bool modelFits() const;
  // Queues the state events of a reading taken at `at`.
  void queueState(const Reading& reading, std::int64_t at, std::int64_t span, std::int64_t gap,
                  bool late);
  OrmEvent makeEvent(UInt8 kind, UInt8 source, std::int64_t at, std::int64_t span, std::int64_t gap,
                     bool late);
  // Sampling watches: the sample events of a reading (ambiguous: each
  // counter's mark, none for the first reading).
  void queueSamples(const Reading& reading, std::int64_t at, std::int64_t span, std::int64_t gap,
                    bool late, std::span<const bool> ambiguous = {});
  void queueSamplesOf(const Reading& reading, std::int64_t at, std::int64_t span, std::int64_t gap,
                      bool late);
  // The events of one reading, of `kind` (state or sample): the lines (when
  // watched), then each counter.
  void queueReading(UInt8 kind, const Reading& reading, std::int64_t at, std::int64_t span,
                    std::int64_t gap, bool late, std::span<const bool> ambiguous);
  // Queues batch_ (when it holds anything).
  void queueBatch();
  // Never with an interval of 0: there is no grid to be late on.
  bool isLate(std::int64_t gapNs) const {
    return plan_.intervalNs > 0 && 2 * gapNs > 3 * plan_.intervalNs;
  }

  WatchPlan plan_;
  BoardLink link_;
  EventQueue queue_;
  std::vector<CounterExtension> counters_;
  std::size_t dioBytes_ = 0;
  std::uint64_t lines_ = 0;  // the watched lines' levels at the last read
  std::array<std::uint64_t, 64> lineSeq_{};
  std::uint64_t seq_ = 0;
  std::uint64_t poll_ = 0;       // the number of the poll under way (of the last one between polls)
  std::vector<OrmEvent> batch_;  // one poll's events
  std::int64_t utcOffsetNs_ = 0;
  std::int64_t lastReadNs_ = 0;   // end of the last successful read
  std::int64_t lastRoundNs_ = 0;  // end of the last poll
  bool present_ = true;
  bool missedSinceEvent_ = false;  // a late poll since the last event
  std::atomic<std::uint64_t> polls_{0};
  std::atomic<std::uint64_t> latePolls_{0};
  std::atomic<std::uint64_t> failedPolls_{0};
  std::atomic<std::uint64_t> events_{0};
  std::jthread thread_;  // last: stopped and joined before the rest goes
};

}  // namespace ormlink
