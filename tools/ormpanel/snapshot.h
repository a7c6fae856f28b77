/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// What the panel knows of the boards at one poll: each board's identity,
// resources, line image and watched counters. The board owner publishes a new
// snapshot after every poll; readers keep the one they took.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ormpanel {

struct CounterState {
  unsigned block = 0;
  unsigned counter = 0;
  std::optional<unsigned> mode;  // the mode the panel last set
  std::optional<unsigned> load;  // the count the panel last loaded
  std::uint16_t value = 0;       // the last read
  bool read = false;             // value holds a read
  // The pulses counted since the board's watch began (modes 0 and 4; 2 and 3
  // from a load the panel set that the engine can count); none otherwise.
  std::optional<std::uint64_t> total;
  // The frequency over the last gate, from the totals: none before the first
  // gate closed, or when a read in the gate may have missed whole wraps.
  std::optional<double> frequency;
  double frequencyUncertainty = 0;  // +/- Hz
  bool ambiguous = false;           // the last gate may have missed whole wraps
};

struct BoardState {
  // How the board is told apart across discoveries: its location, its serial
  // number, else its model and place among the boards of that model.
  std::string key;
  // The name the API and the metrics use: location, "serial:S", or the index.
  std::string name;
  std::optional<int> index;  // its index in the library's table; none once gone
  std::string location;
  std::string serial;
  std::string model;
  std::uint16_t productId = 0;
  unsigned dioBytes = 0;
  unsigned counterBlocks = 0;
  std::uint64_t lines = 0;  // the last line image read
  unsigned outputs = 0;     // the output mask the panel last configured
  bool tristate = false;    // the last configuration asked for tristate
  bool configured = false;  // the panel configured the lines since the board arrived
  bool connected = false;
  std::string error;                   // the last failure of a request to the board
  std::vector<CounterState> counters;  // the counters in use, by block then counter

  unsigned lineCount() const { return 8 * dioBytes; }
};

struct Snapshot {
  std::uint64_t polls = 0;
  std::string discoveryError;      // why the last look for boards failed; empty when it did not
  std::vector<BoardState> boards;  // the boards in the table by index, then those gone
};

}  // namespace ormpanel
