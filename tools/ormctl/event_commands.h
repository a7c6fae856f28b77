/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// ormctl watch, frequency and period: the library's event watches
// (ormlink_events.h) on one board, named by where it is plugged.
#pragma once

#include <ostream>

#include "tools/ormctl/board_info.h"
#include "tools/ormctl/command_line.h"

namespace ormctl {

// Until a signal ends it (status 0); 1 when the watch cannot start or fails.
// The board leaving does not end it: the watch says so and waits for it.
int watchBoard(const WatchCommand& command, const BoardInfo& board, std::ostream& out,
               std::ostream& err);

int measureFrequency(const FrequencyCommand& command, const BoardInfo& board, std::ostream& out,
                     std::ostream& err);

int measurePeriod(const PeriodCommand& command, const BoardInfo& board, std::ostream& out,
                  std::ostream& err);

}  // namespace ormctl
