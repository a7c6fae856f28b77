/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The counters a command names, as the library's watches take them: each
// totalled in the mode the user gave (mode 0 when none: a wrap every 65536
// counts), and the note that says where a mode was assumed.
#pragma once

#include <ostream>
#include <span>
#include <vector>

#include "library/ormlink_events.h"
#include "tools/ormctl/command_line.h"

namespace ormctl {

std::vector<OrmWatchCounter> watchCounters(std::span<const CountedCounter> named);

// Counters named without a mode are totalled as in mode 0: said on `err`,
// one line each, since a counter in mode 2 or 3 would get wrong totals.
void noteModeAssumed(std::span<const CountedCounter> named, std::ostream& err);

}  // namespace ormctl
