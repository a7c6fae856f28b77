/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// A board as ormctl shows it: its index, product, name and resources.
#pragma once

#include <cstdint>
#include <string>

#include "library/ormlink.h"

namespace ormctl {

struct BoardInfo {
  SInt8 index = 0;
  UInt16 productID = 0;
  std::string name;
  UInt8 dioBytes = 0;
  UInt8 counters = 0;
  std::string location;  // where it is plugged: "1-2.3"
  std::string serial;    // "" when it has none

  // "board 0 (Tavro) at 1-2.3, serial ABC123": what a recording says of its board.
  std::string placeLabel() const {
    return label() + " at " + location + (serial.empty() ? "" : ", serial " + serial);
  }

  unsigned lines() const { return 8u * dioBytes; }
  // "board 0 (Tavro)": how every line about a board begins.
  std::string label() const { return "board " + std::to_string(index) + " (" + name + ")"; }
};

}  // namespace ormctl
