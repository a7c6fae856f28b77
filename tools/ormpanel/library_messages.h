/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// One sentence for each status of the library's calls.
#pragma once

#include <string>

namespace ormpanel {

std::string libraryMessage(int status);

}  // namespace ormpanel
