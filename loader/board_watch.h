/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The loader's start and its watch for raw boards: one first-match and one
// terminate notification per raw model on one notification port, served by
// the main thread's run loop.
#pragma once

#include "host/usb_host.h"

namespace loader {

extern host::NotificationPort* gNotifyPort;

// For each raw model of the board-model table (common/board_models.def),
// named after it: its first-match and terminate iterators (gTavroAddedIter,
// gTavroRemovedIter, ...), and its first-match handler, which forwards to
// rawAdded, and terminate handler, which forwards to rawRemoved (tavroAdded,
// tavroRemoved, ...).
#define ORM_RAW_MODEL(Name, name, rawID, programmedID, dioBytes, counterBlocks, loaderOrder, \
                      image)                                                                 \
  extern io_iterator_t g##Name##AddedIter;                                                   \
  extern io_iterator_t g##Name##RemovedIter;                                                 \
  void name##Added(void* refCon, io_iterator_t iterator);                                    \
  void name##Removed(void* refCon, io_iterator_t iterator);
#include "common/board_models.def"

// Exit statuses of the loader's start (0 is a programmed board's departure).
inline constexpr int kExitNoPort = 1;        // "Could not create port."
inline constexpr int kExitNoDictionary = 2;  // "Could not create Dictionary"
// The notification port was not made, or a registration was refused: a
// board could arrive unseen.
inline constexpr int kExitNoNotificationPort = 3;
// Every raw board attached at the start was left raw for want of usable
// firmware, and none was programmed: without --keep-watching the loader has
// nothing it can do for them.
inline constexpr int kExitNoFirmware = 4;

// Releases every departed board the iterator yields; then, once a download
// has succeeded, ends the process with status 0 (unless --keep-watching).
void rawRemoved(void* refCon, io_iterator_t iterator);

// The loader's whole run: registers the raw models in their loader order
// (the loader-order column of common/board_models.def), handling each model's
// attached boards right after its registrations, then serves the run loop.
// Ends the process with kExitNoPort, kExitNoDictionary or
// kExitNoNotificationPort when the start fails, with kExitNoFirmware when it
// has nothing it can do for the boards attached, and with 0 from rawRemoved
// after a download; returns 0 only if the run loop returns.
int loaderMain();

}  // namespace loader
