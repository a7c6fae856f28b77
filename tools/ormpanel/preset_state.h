/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// Whether a board is in the state its preset gives it. A board cannot report
// its output mask, tristate or counter modes: those are compared only when
// the panel itself set them since the board arrived, and the lines as read.
#pragma once

#include <string_view>

#include "tools/common/presets/preset_plan.h"
#include "tools/ormpanel/snapshot.h"

namespace ormpanel {

presets::BoardShape shapeOf(const BoardState& board);

// "none": no table of the file is the board's; "invalid": its table does not
// fit it (nothing can be applied); "differs": something known differs;
// "matches": all the preset sets is known and as it says; "unknown": nothing
// known differs but not all of it is known.
std::string_view presetStatus(const presets::PresetsFile& file, const BoardState& board);

}  // namespace ormpanel
