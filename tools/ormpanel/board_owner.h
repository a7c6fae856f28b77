/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The one thread that calls the library's board table (which keeps
// process-wide state without locks). It discovers the boards, keeps one
// watch of the library's event engine on each (its lines and the counters in
// use: the engine polls them in a thread of its own), takes the watches'
// events as soon as they are queued (waiting on the watches' descriptors and
// the command queue at once), publishes a snapshot and events for what
// changed, and runs the commands the HTTP threads hand it (writes go through
// the board table, beside the watch) between takes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "library/ormlink_events.h"
#include "tools/common/presets/presets_file.h"
#include "tools/ormpanel/command_queue.h"
#include "tools/ormpanel/events.h"
#include "tools/ormpanel/frequency_gate.h"
#include "tools/ormpanel/metrics.h"
#include "tools/ormpanel/outcome.h"
#include "tools/ormpanel/snapshot.h"

namespace ormpanel {

struct OwnerSettings {
  std::chrono::microseconds interval{20'000};  // between polls (the watches' interval)
  std::chrono::milliseconds gate{1000};        // a counter's frequency is counted over this
  std::chrono::milliseconds rescan{1000};      // between discoveries while nothing leaves
  std::chrono::seconds history{60};            // how long line changes are kept
  CommandWaits commandWaits;                   // how long an HTTP thread waits for a command
};

struct LineConfig {
  unsigned mask = 0;
  std::uint64_t initial = 0;
  bool tristate = false;
};

class BoardOwner {
 public:
  BoardOwner(const OwnerSettings& settings, EventHub& events, Metrics& metrics);
  ~BoardOwner();
  BoardOwner(const BoardOwner&) = delete;
  BoardOwner& operator=(const BoardOwner&) = delete;

  std::shared_ptr<const Snapshot> snapshot() const;
  // Returns once the boards have been looked for and polled the first time.
  void waitForFirstPoll() const { firstPoll_.wait(false); }

  // The commands: each runs on the owner thread and answers as the API does.
  Outcome setLines(const std::string& board, std::uint64_t value);
  Outcome setLine(const std::string& board, unsigned line, bool high);
  Outcome configure(const std::string& board, const LineConfig& config);
  Outcome readCounter(const std::string& board, unsigned block, unsigned counter);
  Outcome loadCounter(const std::string& board, unsigned block, unsigned counter, unsigned mode,
                      std::optional<unsigned> load);
  // The board's preset from `file`, checked whole first: a preset that does
  // not fit the board sends nothing.
  Outcome applyPreset(const std::string& board, std::shared_ptr<const presets::PresetsFile> file);
  // The line changes of the last `seconds` in the recorder's CSV or VCD.
  Outcome history(const std::string& board, unsigned seconds, bool vcd);

 private:
  struct Change {
    std::int64_t utcNs;  // when the watch saw it (ns since 1970, UTC)
    std::uint64_t value;
  };
  struct WatchCloser {
    void operator()(OrmWatch* watch) const { ormWatchClose(watch); }
  };
  struct Board {
    BoardState state;
    std::deque<Change> changes;  // oldest first
    std::unique_ptr<OrmWatch, WatchCloser> watch;
    std::vector<FrequencyGate> gates;  // by state.counters
    std::uint64_t watchedLines = 0;    // the lines as the watch last saw them
    OrmEvent lastLineEvent{};          // the watch's event that last told of them
    bool linesUnshown = false;         // they changed since they were last shown
    // After a write the lines read back stand until the watch has made this
    // many good polls: one that began after the read-back, taken whole. A
    // poll that read before the write may queue its edges after it.
    std::optional<std::uint64_t> heldUntilPoll;
    // The watch's failed polls, counted before the last take: none of them
    // came after a poll whose events are taken later.
    std::uint64_t failedPolls = 0;
  };

  Outcome call(std::function<Outcome()> command);
  void run(std::stop_token stop);
  void discover();
  // A discovery that failed: the boards stay as they were, the failure is
  // shown and counted, and discovery is tried again after the rescan time.
  void discoveryFailed(int status);
  void poll();
  void publish();
  // Starts (or starts again, after the counters in use changed) the board's
  // watch; the failure is shown as the board's error.
  // `settling`: a counter just set, whose total starts at the first read
  // after the watch's start (it takes its load at its next clock pulse).
  struct CounterPlace {
    unsigned block;
    unsigned counter;
  };
  void openWatch(Board& board, std::optional<CounterPlace> settling = std::nullopt);
  // Takes the events the board's watch has queued and publishes them.
  void takeEvents(Board& board);
  void takeEvent(Board& board, const OrmEvent& event);
  // The lines as the watch saw them: the history, and what is shown.
  void recordLines(Board& board, std::uint64_t value, const OrmEvent& event);
  // Shows the lines as the watch saw them, when they changed and no
  // read-back stands: once per poll, after its edges.
  void showWatchedLines(Board& board);
  // Shows 0 Hz for a counted counter that the watch's good polls read
  // unchanged over a whole gate (counted in `before`, taken whole).
  void showStillCounters(Board& board, const OrmWatchStats& before);
  // Shows `value` as the board's lines; a change is sent as a lines event
  // with `data` (the event's board, time and sequence fields).
  void showLines(Board& board, std::uint64_t value, nlohmann::json data);
  // Ends a read-back's hold once the watch's good polls reach it.
  void releaseReadBack(Board& board, std::uint64_t goodPolls);
  void boardEvent(const Board& board);
  void departed(Board& board);
  // The board `name` names, or the outcome that refuses the command.
  Board* find(const std::string& name, Outcome& refusal);
  Outcome boardFailure(Board& board, int status, const std::string& what);
  // After a write: reads the lines back and shows them (a lines event when
  // they changed) until the watch has polled after it; the failure's answer
  // when the read fails.
  std::optional<Outcome> readBackLines(Board& board);

  OwnerSettings settings_;
  EventHub& events_;
  Metrics& metrics_;

  mutable std::mutex snapshotMutex_;
  std::shared_ptr<const Snapshot> snapshot_;
  std::atomic<bool> firstPoll_{false};

  CommandQueue commands_;

  // Owned by the thread.
  std::vector<Board> boards_;
  std::uint64_t polls_ = 0;
  bool rescanDue_ = true;
  std::chrono::steady_clock::time_point lastDiscovery_{};
  std::string discoveryError_;  // why the last discovery failed; empty when it did not

  std::jthread thread_;  // last: it starts when everything else is ready
};

}  // namespace ormpanel
