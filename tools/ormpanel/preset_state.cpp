// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormpanel/preset_state.h"

#include <algorithm>

namespace ormpanel {

// Compares what is known of a board with the preset that a presets file gives it, without any
// request to the board. The state is cut down to the shape that presets are chosen and checked by,
// then the settings of the checked plan are compared one after another. A known difference
// outweighs any unknown, whatever the order.
presets::BoardShape shapeOf(const BoardState& board) {
  return {board.model, board.dioBytes, board.counterBlocks, board.location, board.serial};
}

std::string_view presetStatus(const presets::PresetsFile& file, const BoardState& board) {
  const presets::BoardShape shape = shapeOf(board);
  const presets::Choice choice = presets::presetFor(file, shape);
  if (choice.preset == nullptr) return "none";
  const presets::Checked checked = presets::checkPreset(*choice.preset, shape);
  if (choice.conflict != nullptr || !checked.problems.empty()) return "invalid";
  const presets::Plan& plan = checked.plan;
  bool differs = false;
  bool unknown = false;
  const auto compare = [&](bool known, bool same) {
    if (!known)
      unknown = true;
    else if (!same)
      differs = true;
  };
  if (plan.configure) {
    compare(board.configured,
            board.tristate == plan.tristate && (plan.tristate || board.outputs == plan.outputs));
    // The output lines read back what was written; inputs read what drives them.
    std::uint64_t outputLines = 0;
    if (!plan.tristate)
      for (unsigned byte = 0; byte < board.dioBytes; ++byte)
        if (((plan.outputs >> byte) & 1U) != 0) outputLines |= std::uint64_t{0xFF} << (8 * byte);
    if (board.connected) compare(true, (board.lines & outputLines) == (plan.lines & outputLines));
  }
  for (const presets::CounterStep& step : plan.counters) {
    const auto found = std::ranges::find_if(board.counters, [&](const CounterState& counter) {
      return counter.block == step.block && counter.counter == step.counter;
    });
    const bool known = found != board.counters.end() && found->mode.has_value();
    // A load the plan asks for but the panel never recorded counts as a difference, not as
    // unknown.
    compare(known, known && *found->mode == step.mode &&
                       (!step.load || (found->load && *found->load == *step.load)));
  }
  if (differs) return "differs";
  return unknown ? "unknown" : "matches";
}

}  // namespace ormpanel
