/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// Boards and events as the API writes them.
#pragma once

#include <nlohmann/json.hpp>

#include "tools/ormpanel/snapshot.h"

namespace ormpanel {

nlohmann::json boardJson(const BoardState& board);
nlohmann::json counterJson(const BoardState& board, const CounterState& counter);
// Seconds since the epoch, to the microsecond.
double wallSeconds();

}  // namespace ormpanel
