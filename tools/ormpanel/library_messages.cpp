// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormpanel/library_messages.h"

#include "library/ormlink.h"

namespace ormpanel {

// Maps a status to a fixed lower-case phrase, without state or a failure path; the two digital
// index errors share one phrase, as do the two counter ones.
std::string libraryMessage(int status) {
  switch (status) {
    case ORM_SUCCESS:
      return "done";
    case ORM_BAD_DEVICE_INDEX:
      return "no board has that index";
    case ORM_NOT_CONNECTED:
      return "the board has left the bus";
    case ORM_NOT_SUPPORTED:
      return "the board lacks what the request needs";
    case ORM_BAD_BYTE_INDEX:
    case ORM_BAD_BIT_INDEX:
      return "beyond the board's digital lines";
    case ORM_BAD_BLOCK_INDEX:
    case ORM_BAD_COUNTER_INDEX:
      return "the board has no such counter";
    case ORM_REQUEST_FAILED:
      return "the board did not carry out the request";
    default:
      // Only the low eight bits are printed, so -1 shows as 255 and 256 as 0.
      return "the board's request failed with host status " + std::to_string(status & 0xFF);
  }
}

}  // namespace ormpanel
