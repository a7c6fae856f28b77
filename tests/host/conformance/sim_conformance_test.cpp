// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The host interface's promises on the simulated bus.
#include <memory>

#include "conformance_suite.h"
#include "host/sim/sim_bus.h"
#include "tests/host/libusb/memory_board.h"

namespace {

struct SimulatedBus {
  using Board = sim::BoardId;

  SimulatedBus() { sim::bus().reset(); }
  ~SimulatedBus() { sim::bus().reset(); }

  Board plug(UInt16 vendor, UInt16 product) {
    return sim::bus().plug(std::make_unique<testboards::MemoryBoard>(vendor, product));
  }
  Board plugAt(UInt16 vendor, UInt16 product, const host::DeviceLocation& location,
               const std::string& serial) {
    return sim::bus().plugAt(std::make_unique<testboards::MemoryBoard>(vendor, product), location,
                             serial);
  }
  void unplug(Board board) { sim::bus().unplug(board); }
  // The simulated bus takes a change in as it is made.
  bool eventually(const std::function<bool()>& pred) { return pred(); }
  std::size_t liveHandles() { return sim::bus().liveHandles(); }
};

}  // namespace

namespace conformance {
// Listed as SimulatedBus.<test><0>.
INSTANTIATE_TYPED_TEST_SUITE_P(SimulatedBus, HostConformance, SimulatedBus);
}  // namespace conformance
