/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// ormctl's messages for the library's statuses: the library's own sentences
// (ormStatusText), with the range a board allows where ormctl knows it.
#pragma once

#include <string>

#include "library/ormlink.h"

namespace ormctl {

std::string statusMessage(SInt8 status);
// The same sentence, with the range the board allows: "... lines (lines 0 to 15)."
std::string statusMessage(SInt8 status, const std::string& range);

}  // namespace ormctl
