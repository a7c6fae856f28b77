// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "host/emu/preload.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace emu {

bool underPreload() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

void reexecUnderPreload(char** argv, const PreloadLibraries& libraries) {
  if (underPreload()) return;
  std::string preload = libraries.eventSocketNames + ":" + kPreloadLibrary;
  // The access shim comes first: its open calls go on to umockdev's.
  if (!libraries.accessShim.empty() && access(libraries.accessShim.c_str(), R_OK) == 0)
    preload = libraries.accessShim + ":" + preload;
  if (const char* existing = std::getenv("LD_PRELOAD"); existing != nullptr && *existing != 0)
    preload += std::string(":") + existing;
  setenv("LD_PRELOAD", preload.c_str(), 1);
  // The sanitizer runtime insists on coming first unless told otherwise.
  std::string asan = "verify_asan_link_order=0";
  if (const char* existing = std::getenv("ASAN_OPTIONS"); existing != nullptr && *existing != 0)
    asan = std::string(existing) + ":" + asan;
  setenv("ASAN_OPTIONS", asan.c_str(), 1);
  execv("/proc/self/exe", argv);
  std::perror("re-executing under the umockdev preload library");
  std::exit(127);
}

}  // namespace emu
