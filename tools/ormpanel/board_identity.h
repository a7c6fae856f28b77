/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// Where a board in the library's table sits on the bus and its serial
// number, for naming it.
#pragma once

#include <string>

#include "library/ormlink.h"

namespace ormpanel {

struct BoardIdentity {
  std::string location;  // "1-2.3", or empty when the library does not say
  std::string serial;    // empty when the board has none
};

BoardIdentity identifyBoard(SInt8 index);

}  // namespace ormpanel
