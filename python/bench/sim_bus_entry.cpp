// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The benchmark's library: ormlink on the simulated bus, plus one call that
// plugs a programmed board on that bus.
#include <cstdint>

#include "common/vendor_id.h"
#include "host/sim/sim_bus.h"

extern "C" __attribute__((visibility("default"))) void ormbench_plug(std::uint16_t productID) {
  sim::bus().plugProgrammed(ORM_VENDOR_ID, productID);
}
