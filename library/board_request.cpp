#include "library/board_request.h"

namespace ormlink {

host::IOReturn sendVendorRequest(const DEVICE& entry, UInt8 requestType, UInt8 request,
                                 UInt16 value, UInt16 index, std::span<UInt8> data) {
  host::IOUSBDevRequest setup{};
  setup.bmRequestType = requestType;
  setup.bRequest = request;
  setup.wValue = value;
  setup.wIndex = index;
  setup.wLength = static_cast<UInt16>(data.size());
  setup.pData = data.empty() ? nullptr : data.data();
  return host::deviceRequest(entry.interface, &setup);
}

}  // namespace ormlink
