// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The board table, the library's globals, and queryDeviceInfo.
#include "library/device_table.h"

#include <algorithm>
#include <cstring>

#include "common/board_models.h"
#include "host/core/no_destructor.h"

extern "C" {
UInt8 gNumDevices = 0;
bool gDevFound = false;
}

namespace ormlink {

namespace {
// Never destroyed: a thread still inside the library while the process ends
// (a Python daemon thread) must not find the table, and the strings it
// holds, freed under it; the host backends' state lives as long.
host::core::NoDestructor<std::array<DEVICE, kTableSize>> gTable;
}  // namespace

std::array<DEVICE, kTableSize>& deviceList = *gTable;
host::NotificationPort* gNotifyPort = nullptr;
io_iterator_t gAddIter = 0;
host::MasterPort ioPort = 0;
host::RunLoopSource* runLoopSource = nullptr;

}  // namespace ormlink

using namespace ormlink;

extern "C" SInt8 queryDeviceInfo(SInt8 deviceIndex, UInt16* productID, UInt16 nameSize, char* name,
                                 UInt8* DIOBytes, UInt8* counters) {
  if (nameSize > 0 && name == nullptr) return ORM_NULL_POINTER;
  if (!isValidIndex(deviceIndex)) return ORM_BAD_DEVICE_INDEX;
  const DEVICE& entry = deviceList[static_cast<std::size_t>(deviceIndex)];
  if (!entry.connected) return ORM_NOT_CONNECTED;
  if (productID != nullptr) *productID = entry.prodID;

  // Only IDs of the board-model table are ever recorded; an unknown one reports no name and
  // no lines or counters.
  const models::ModelRow* product = models::findProgrammed(entry.prodID);
  if (product != nullptr && nameSize > 0) {
    // strncpy's copy from the model's name, which has no terminating zero.
    const std::size_t copied = std::min<std::size_t>(product->name.size(), nameSize);
    std::memcpy(name, product->name.data(), copied);
    std::memset(name + copied, 0, nameSize - copied);
  }
  if (DIOBytes != nullptr) *DIOBytes = product != nullptr ? product->dioBytes : 0;
  if (counters != nullptr) *counters = product != nullptr ? product->counterBlocks : 0;
  return ORM_SUCCESS;
}
