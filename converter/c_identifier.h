/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
#pragma once

#include <string_view>

namespace firmtab {

// True when `name` can stand as a variable name in C and C++ source: a letter
// or underscore, then letters, digits and underscores, not a keyword of C (to
// C23) or C++ (to C++20), and not a name of the record type's declaration.
bool isValidCIdentifier(std::string_view name);

}  // namespace firmtab
