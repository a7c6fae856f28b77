// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Removal tracking: each recorded board has its own terminate registration,
// which reports the departure of every board of its model. An entry is
// marked departed only when one of those reports is its own board.
#include "host/host_handles.h"
#include "library/device_table.h"

namespace ormlink {
namespace {

// Takes every report pending on the iterator; true if one of them is the
// board with the given registry entry ID.
bool drainReports(io_iterator_t iterator, const std::uint64_t* boardID) {
  bool found = false;
  while (host::ObjectRef report{host::iteratorNext(iterator)}) {
    std::uint64_t reportID = 0;
    if (boardID != nullptr &&
        host::registryEntryID(report.get(), &reportID) == host::kIOReturnSuccess &&
        reportID == *boardID) {
      found = true;
    }
  }
  return found;
}

}  // namespace

void pollDeparture(DEVICE& entry) {
  if (drainReports(entry.removedIter, &entry.entryID)) {
    entry.prodID = 0;
    entry.connected = false;
  }
}

}  // namespace ormlink

using namespace ormlink;

extern "C" void devRemoved(void* /*refCon*/, io_iterator_t iterator) {
  for (UInt8 i = 0; i < gNumDevices; ++i) {
    if (deviceList[i].removedIter == iterator) {
      pollDeparture(deviceList[i]);
      return;
    }
  }
  drainReports(iterator, nullptr);
}
