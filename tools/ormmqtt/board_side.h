/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// What the bridge needs of the boards, behind one narrow interface: their
// state at each poll, the line edges since the last one, and the writes the
// commands make. The bridge never calls the library itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ormmqtt {

struct CounterId {
  unsigned block = 0;
  unsigned counter = 0;
  friend bool operator==(const CounterId&, const CounterId&) = default;
};

struct CounterReading {
  CounterId id;
  std::uint16_t raw = 0;
  std::uint64_t total = 0;  // counts since the bridge began watching the counter
  double frequency = 0;     // Hz, over the last gate
  bool ambiguous = false;   // the reads may have been more than half a wrap apart
};

struct BoardView {
  std::string key;  // how the board is named: its location, else "serial:S"
  std::string location;
  std::string serial;
  std::string model;
  std::uint16_t productId = 0;
  unsigned dioBytes = 0;
  unsigned counterBlocks = 0;
  bool connected = false;
  std::uint64_t lines = 0;  // the line image at the last poll
  unsigned outputs = 0;     // the output bytes (bit n: byte n) as last configured
  bool tristate = false;
  std::vector<CounterReading> counters;  // the watched ones, by block then counter

  unsigned lineCount() const { return 8 * dioBytes; }
  bool isOutput(unsigned line) const { return !tristate && ((outputs >> (line / 8)) & 1U) != 0; }
};

struct Edge {
  std::string key;  // the board
  unsigned line = 0;
  bool rising = false;
  std::uint64_t seq = 0;      // over all the bridge's edges
  std::uint64_t lineSeq = 0;  // this line's
  std::int64_t monoNs = 0;    // monotonic clock
  std::int64_t utcNs = 0;     // wall clock, UTC
  std::int64_t gapNs = 0;     // since the previous poll: the edge lies somewhere in it
  bool late = false;          // the poll came more than 1.5 intervals after the previous one
};

struct LineConfig {
  unsigned outputs = 0;  // bit n: byte n is an output
  std::uint64_t lines = 0;
  bool tristate = false;
};

// A write's failure, in words; nothing on success.
using WriteResult = std::optional<std::string>;

class BoardSide {
 public:
  virtual ~BoardSide() = default;
  // Looks at the boards once: their state now (boards gone stay, not
  // connected) and the edges seen since the previous call.
  virtual void poll(std::vector<BoardView>& boards, std::vector<Edge>& edges) = 0;
  virtual WriteResult setLine(const std::string& key, unsigned line, bool high) = 0;
  virtual WriteResult setLines(const std::string& key, std::uint64_t value) = 0;
  virtual WriteResult configure(const std::string& key, const LineConfig& config) = 0;
  virtual WriteResult setCounter(const std::string& key, CounterId id, unsigned mode,
                                 std::optional<std::uint16_t> load) = 0;
};

}  // namespace ormmqtt
