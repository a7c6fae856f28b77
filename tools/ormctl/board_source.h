/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// A recording's events from a board: a sampling watch of the library's
// event engine (ORM_WATCH_SAMPLES) on the board's location, of its lines
// (one read of the whole image a poll) and the named counters (one read
// each), every interval or, at an interval of 0, back to back.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "library/ormlink_events.h"
#include "tools/ormctl/board_info.h"
#include "tools/ormctl/command_line.h"
#include "tools/recording/event_recorder.h"

namespace ormctl {

struct RecordingWatch {
  bool lines = false;
  std::vector<CounterRef> counters;
  std::chrono::nanoseconds interval{0};
  std::optional<std::uint64_t> samples;  // the watch stops polling after these
};

class BoardSource final : public recording::EventSource {
 public:
  BoardSource() = default;
  BoardSource(const BoardSource&) = delete;
  BoardSource& operator=(const BoardSource&) = delete;
  ~BoardSource() override { ormWatchClose(watch_); }

  // Starts the watch (its first poll is the first sample): ORM_SUCCESS or
  // the status of ormWatchOpen.
  SInt8 open(const BoardInfo& board, const RecordingWatch& what);
  // The events its queue holds: the recording's batches must fit.
  std::size_t queueEvents() const { return queueEvents_; }

  std::size_t take(std::span<OrmEvent> events, std::chrono::nanoseconds wait) override;

 private:
  OrmWatch* watch_ = nullptr;
  std::string location_;
  std::vector<OrmWatchCounter> counters_;
  std::size_t queueEvents_ = 0;
};

// The column name of a counter: "block0_counter1".
std::string counterName(const CounterRef& counter);
// Its channel name in a sigrok session file: "ctr0_1".
std::string sigrokChannelName(const CounterRef& counter);

}  // namespace ormctl
