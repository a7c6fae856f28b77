/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The page's files (page/), built into the program so that the build tree
// and the installed program serve the same page.
#pragma once

#include <string_view>

namespace ormpanel {

struct PageFile {
  std::string_view name;  // "index.html"
  std::string_view type;  // its Content-Type
  std::string_view body;
};

// The file of that name, or null.
const PageFile* findPageFile(std::string_view name);

}  // namespace ormpanel
