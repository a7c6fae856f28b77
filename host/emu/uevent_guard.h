/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// Keeps a departed client from bringing the emulator down (see the .cpp).
#pragma once

namespace emu {

// Referenced by the emulator so that the guard is always linked in.
void keepUeventGuard();

}  // namespace emu
