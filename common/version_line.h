/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The line a program prints for --version: its name, the project version and
// the USB vendor ID it was built for.
#pragma once

#include <cstdio>
#include <string>

#include "orm_version.h"

namespace orm {

inline std::string versionLine(const char* program, unsigned vendorID) {
  char text[96];
  std::snprintf(text, sizeof text, "%s %s (vendor ID 0x%04x)\n", program, ORM_VERSION, vendorID);
  return text;
}

}  // namespace orm
