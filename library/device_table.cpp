// The board table, the library's globals, and queryDeviceInfo.
#include "library/device_table.h"

#include <cstring>

#include "library/catalogue.h"

extern "C" {
UInt8 gNumDevices = 0;
bool gDevFound = false;
}

namespace ormlink {

std::array<DEVICE, kTableSize> deviceList{};
host::NotificationPort* gNotifyPort = nullptr;
io_iterator_t gAddIter = 0;
host::MasterPort ioPort = 0;
host::RunLoopSource* runLoopSource = nullptr;

}  // namespace ormlink

using namespace ormlink;

extern "C" SInt8 queryDeviceInfo(SInt8 deviceIndex, UInt16* productID, UInt16 nameSize, char* name,
                                 UInt8* DIOBytes, UInt8* counters) {
  if (!isValidIndex(deviceIndex)) return ORM_BAD_DEVICE_INDEX;
  const DEVICE& entry = deviceList[static_cast<std::size_t>(deviceIndex)];
  if (!entry.connected) return ORM_NOT_CONNECTED;
  if (productID != nullptr) *productID = entry.prodID;

  // Only catalogue IDs are ever recorded; an unknown one reports no name and
  // no lines or counters.
  const Product* product = findProduct(entry.prodID);
  if (product != nullptr && nameSize > 0) std::strncpy(name, product->name, nameSize);
  if (DIOBytes != nullptr) *DIOBytes = product != nullptr ? product->dioBytes : 0;
  if (counters != nullptr) *counters = product != nullptr ? product->counterBlocks : 0;
  return ORM_SUCCESS;
}
