/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// Where a board in the library's table is plugged and its serial number, in
// the library's own words; "" for what it cannot say.
#pragma once

#include <array>
#include <string>

#include "library/ormlink.h"

namespace tools {

inline std::string boardLocation(SInt8 index) {
  std::array<char, ORM_LOCATION_SIZE> text{};
  return queryDeviceLocation(index, text.size(), text.data()) == ORM_SUCCESS ? text.data() : "";
}

inline std::string boardSerial(SInt8 index) {
  std::array<char, ORM_SERIAL_SIZE> text{};
  return queryDeviceSerial(index, text.size(), text.data()) == ORM_SUCCESS ? text.data() : "";
}

}  // namespace tools
