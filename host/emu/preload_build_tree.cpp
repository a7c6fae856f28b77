// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The preload libraries as this build tree holds them. Its own object file:
// a program that finds its libraries elsewhere (the installed ormsim) does
// not link it, and so names nothing of the build tree.
#include "host/emu/preload.h"

namespace emu {

void reexecUnderPreload(char** argv) {
  reexecUnderPreload(argv, PreloadLibraries{.eventSocketNames = ORM_EMU_EVENT_NAMES_LIBRARY,
                                            .accessShim = ORM_EMU_ACCESS_SHIM});
}

}  // namespace emu
