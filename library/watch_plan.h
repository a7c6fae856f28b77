/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// A watch's settings, checked and normalised once: what the rest of the
// engine works from. The board's model is checked later, once it is found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/usb_host.h"
#include "library/ormlink_events.h"

namespace ormlink {

// How a board is named: where it is plugged, or its serial number.
struct BoardName {
  std::optional<host::DeviceLocation> location;
  std::optional<std::string> serial;
};

struct CounterPlan {
  UInt8 block;
  UInt8 counter;
  UInt8 mode;          // 0, 2, 3 or 4
  std::uint32_t load;  // 1 to 65536
  double maxRateHz;    // 0: judged from the counts
};

struct WatchPlan {
  BoardName board;
  std::int64_t intervalNs;
  std::uint64_t lines;
  std::vector<CounterPlan> counters;
  std::size_t queueSize;
  bool sampling = false;    // ORM_WATCH_SAMPLES: sample events every poll
  std::uint64_t polls = 0;  // sampling: stop after this many polls; 0: no end
};

// Checks the settings in the order ormlink_events.h gives, up to (not
// including) finding the board: ORM_SUCCESS and the plan, or the status.
SInt8 makeWatchPlan(const OrmWatchConfig& config, WatchPlan& plan);

// The checks against the board's model: lines, then counters.
SInt8 checkPlanAgainstModel(const WatchPlan& plan, UInt8 dioBytes, UInt8 counterBlocks);

}  // namespace ormlink
