/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// Which table of a presets file is a board's, and what its preset sends to
// that board: checked as a whole first, so that a board whose preset does
// not fit it gets nothing.
//
// A preset costs at most one configuration request (outputs, tristate and
// the lines as its initial values), one write of the lines, and one request
// per counter (its mode, with the count when one is loaded), in that order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/presets/presets_file.h"

namespace presets {

// What a board is and has, as the library describes it.
struct BoardShape {
  std::string model;  // "Tavro"
  unsigned dioBytes = 0;
  unsigned counterBlocks = 0;
  std::string location;  // "1-2.3"
  std::string serial;    // "" when it has none
};

// The shape of every board of a model, without location or serial number;
// nothing for a name that is not a model's.
std::optional<BoardShape> modelShape(std::string_view model);
// Every model's shape, in the board-model table's order.
std::vector<BoardShape> allModelShapes();

// The table that is the board's: its location's, else its serial number's,
// else its model's. When a location's table and a serial number's table both
// name it, `conflict` holds the second one and the board gets nothing.
struct Choice {
  const Preset* preset = nullptr;  // none: the board has no preset
  const Preset* conflict = nullptr;
};
Choice presetFor(const PresetsFile& file, const BoardShape& board);

struct CounterStep {
  std::uint8_t block = 0;
  std::uint8_t counter = 0;
  std::uint8_t mode = 0;
  std::optional<std::uint16_t> load;
};

// The requests a preset makes of a board.
struct Plan {
  bool configure = false;  // the configuration request
  std::uint8_t outputs = 0;
  bool tristate = false;
  bool writeLines = false;  // the lines are written after the configuration
  std::uint64_t lines = 0;
  std::vector<CounterStep> counters;
};

// Why a preset does not fit a board, and the line that says what it cannot take.
struct Problem {
  unsigned line = 0;
  std::string reason;
};

struct Checked {
  Plan plan;
  std::vector<Problem> problems;  // empty: the plan can be sent
};

Checked checkPreset(const Preset& preset, const BoardShape& board);

}  // namespace presets
