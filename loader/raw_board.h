/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// Handling the raw boards that a first-match notification yields: each is
// checked, opened, configured, downloaded, reported, closed and released.
#pragma once

#include "host/usb_host.h"

namespace loader {

// Set by the first successful download and never cleared afterwards (the
// loader's start clears it); the departure handler ends the loader once set.
extern bool devProgged;

// The raw boards rawAdded has taken since the loader's start (the start
// clears both), and of them those left raw because no usable firmware was
// found for their model (none, or a file that cannot be read or is not
// valid): when every board seen was one of those, the loader can do nothing.
struct RawBoardTally {
  unsigned seen = 0;
  unsigned withoutFirmware = 0;
};
extern RawBoardTally rawBoardTally;

// Selects the first configuration of an opened board: 0, or -1 when the board
// has none or the descriptor or the selection fails.
host::IOReturn ConfigureORMELDevice(host::DeviceInterface* dev);

// First-match handler body: handles every raw board the iterator yields, one
// after the other, until it yields no more. refCon is not used.
void rawAdded(void* refCon, io_iterator_t iterator);

}  // namespace loader
