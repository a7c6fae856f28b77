/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The boards through the library's event engine: one watch per board (named
// by its location or serial number, so it follows the board when it leaves
// and comes back) on every line and the watched counters; its events become
// the boards' states and the edge events. The board table (queryDevices) is
// looked at once a second and after an arrival, for the boards' models and
// for the writes the commands make, which go through ormlink's plain calls.
// Every library call is made on the calling thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "library/ormlink_events.h"
#include "tools/ormmqtt/board_side.h"
#include "tools/ormmqtt/options.h"

namespace ormmqtt {

struct WatchSettings {
  std::chrono::microseconds interval{50'000};
  std::chrono::milliseconds rescan{10'000};
  std::chrono::milliseconds gate{1000};  // the frequency's counting time
  unsigned queue = 4096;                 // events a watch keeps; beyond it the oldest go
  std::vector<std::string> boards;       // empty: all
  CounterChoice counters;
};

class WatchedBoards final : public BoardSide {
 public:
  explicit WatchedBoards(WatchSettings settings) : settings_(std::move(settings)) {}
  ~WatchedBoards() override;
  WatchedBoards(const WatchedBoards&) = delete;
  WatchedBoards& operator=(const WatchedBoards&) = delete;

  void poll(std::vector<BoardView>& boards, std::vector<Edge>& edges) override;
  WriteResult setLine(const std::string& key, unsigned line, bool high) override;
  WriteResult setLines(const std::string& key, std::uint64_t value) override;
  WriteResult configure(const std::string& key, const LineConfig& config) override;
  WriteResult setCounter(const std::string& key, CounterId id, unsigned mode,
                         std::optional<std::uint16_t> load) override;
  // Readable while a watch has events: the caller may wait on them.
  std::vector<int> descriptors() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct WatchCloser {
    void operator()(OrmWatch* watch) const { ormWatchClose(watch); }
  };
  struct Counter {
    CounterReading reading;
    unsigned mode = 0;         // as the bridge last set it (power-up: 0)
    std::uint32_t load = 0;    // 0: 65536
    std::uint64_t offset = 0;  // the total before the current watch began
    bool counted = true;       // false: a mode the engine cannot count (1, 5)
    OrmEvent gateStart{};      // the first event of the frequency's gate
    bool gateOpen = false;
    Clock::time_point lastChange{};
  };
  struct Board {
    BoardView view;
    int index = -1;  // in the library's table; -1 while away
    std::unique_ptr<OrmWatch, WatchCloser> watch;
    std::vector<Counter> counters;
    std::uint64_t lost = 0;
    bool refusedSaid = false;  // the watch's refusal is logged once
  };

  void discover();
  bool wanted(const BoardView& view) const;
  void openWatch(Board& board);
  void take(Board& board, std::vector<Edge>& edges, Clock::time_point now);
  void apply(Board& board, const OrmEvent& event, std::vector<Edge>& edges);
  Board* connectedBoard(const std::string& key);
  void readBack(Board& board);
  WriteResult failure(Board& board, int status, const std::string& what);

  WatchSettings settings_;
  std::vector<Board> boards_;
  Clock::time_point lastDiscovery_{};
  bool rescanDue_ = true;
  std::vector<Edge> pending_;  // edges taken between polls (before a watch restarts)
};

}  // namespace ormmqtt
