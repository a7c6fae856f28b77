// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormctl/watched_counters.h"

namespace ormctl {

// Keeps the order and any repeats of the counters named; none named gives an empty list. The load
// is passed on as it stands, also when the mode falls back to 0.
std::vector<OrmWatchCounter> watchCounters(std::span<const CountedCounter> named) {
  std::vector<OrmWatchCounter> counters;
  for (const CountedCounter& counter : named) {
    OrmWatchCounter entry{};
    entry.block = counter.ref.block;
    entry.counter = counter.ref.counter;
    entry.mode = counter.mode.value_or(0);
    entry.load = counter.load;
    counters.push_back(entry);
  }
  return counters;
}

void noteModeAssumed(std::span<const CountedCounter> named, std::ostream& err) {
  for (const CountedCounter& counter : named) {
    // A mode given outright, even 0, needs no note, so a list with modes throughout prints
    // nothing.
    if (counter.mode) continue;
    err << "ormctl: counter " << int{counter.ref.block} << ':' << int{counter.ref.counter}
        << " is counted as in mode 0 (a wrap every 65536 counts); for mode 2 or 3 give "
        << int{counter.ref.block} << ':' << int{counter.ref.counter} << ":MODE:LOAD\n";
  }
}

}  // namespace ormctl
