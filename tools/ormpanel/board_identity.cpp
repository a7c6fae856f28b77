// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormpanel/board_identity.h"

#include <array>

namespace ormpanel {

// The library's own words for where the board is and its serial number;
// what it cannot say stays empty.
BoardIdentity identifyBoard(SInt8 index) {
  BoardIdentity identity;
  std::array<char, ORM_LOCATION_SIZE> location{};
  if (queryDeviceLocation(index, location.size(), location.data()) == ORM_SUCCESS)
    identity.location = location.data();
  std::array<char, ORM_SERIAL_SIZE> serial{};
  if (queryDeviceSerial(index, serial.size(), serial.data()) == ORM_SUCCESS)
    identity.serial = serial.data();
  return identity;
}

}  // namespace ormpanel
