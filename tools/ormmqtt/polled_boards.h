/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The boards through the library's plain calls: looked for again every
// second and after a departure, each watched board's lines read once a poll
// (an edge for every line that changed since the last read) and its watched
// counters read and extended to 64-bit totals. Every call is made on the
// calling thread: the library keeps its state without locks.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tools/ormmqtt/board_side.h"
#include "tools/ormmqtt/options.h"

namespace ormmqtt {

struct PollSettings {
  std::chrono::microseconds interval{50'000};
  std::chrono::milliseconds rescan{1000};
  std::chrono::milliseconds gate{1000};  // the frequency's counting time
  std::vector<std::string> boards;        // empty: all
  CounterChoice counters;
};

class PolledBoards final : public BoardSide {
 public:
  explicit PolledBoards(PollSettings settings) : settings_(std::move(settings)) {}

  void poll(std::vector<BoardView>& boards, std::vector<Edge>& edges) override;
  WriteResult setLine(const std::string& key, unsigned line, bool high) override;
  WriteResult setLines(const std::string& key, std::uint64_t value) override;
  WriteResult configure(const std::string& key, const LineConfig& config) override;
  WriteResult setCounter(const std::string& key, CounterId id, unsigned mode,
                         std::optional<std::uint16_t> load) override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Counter {
    CounterReading reading;
    bool read = false;
    std::optional<unsigned> mode;
    std::optional<std::uint16_t> load;
    Clock::time_point gateStart{};
    std::uint64_t gateTotal = 0;
  };
  struct Board {
    BoardView view;
    int index = -1;
    bool linesRead = false;
    std::vector<Counter> counters;
    std::vector<std::uint64_t> lineSeq;
  };

  void discover();
  bool wanted(const BoardView& view) const;
  void readLines(Board& board, Clock::time_point now, std::vector<Edge>* edges);
  void readCounter(Board& board, Counter& counter, Clock::time_point now);
  void departed(Board& board);
  Board* connectedBoard(const std::string& key);
  WriteResult failure(Board& board, int status, const std::string& what);

  PollSettings settings_;
  std::vector<Board> boards_;
  Clock::time_point lastDiscovery_{};
  Clock::time_point lastPoll_{};
  bool rescanDue_ = true;
  std::uint64_t seq_ = 0;
  std::vector<Edge>* pendingEdges_ = nullptr;
  std::vector<Edge> writeEdges_;  // edges seen by the read-back after a write
};

}  // namespace ormmqtt
