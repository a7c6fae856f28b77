/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// A board as a user names it, the way ormctl takes it: its index ("0"), its
// location ("1-2.3": always holds a '-') or its serial number ("serial:ABC").
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "tools/ormpanel/snapshot.h"

namespace ormpanel {

// The position in `boards` of the board `name` names; nothing when none does
// or the name has none of the three forms.
std::optional<std::size_t> findBoard(std::span<const BoardState> boards, std::string_view name);

}  // namespace ormpanel
