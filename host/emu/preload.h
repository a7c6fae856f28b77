/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// Running a program against the emulated boards: libusb sees them only when
// the umockdev preload library is loaded into the process that uses libusb.
#pragma once

#include <string>

namespace emu {

inline constexpr char kPreloadLibrary[] = "libumockdev-preload.so.0";

// The project's libraries preloaded with umockdev's, by path.
struct PreloadLibraries {
  // Keeps programs started at once from taking each other's uevent socket
  // (event_socket_names.cpp).
  std::string eventSocketNames;
  // The access shim (access_shim.h); left out when it cannot be read.
  std::string accessShim;
};

// True when LD_PRELOAD of this process names the umockdev preload library.
bool underPreload();

// Unless the process already runs under the preload library: puts it in
// LD_PRELOAD, behind the access shim and the event-socket library, lets
// AddressSanitizer accept a library loaded before its runtime, and executes
// the program again with the same arguments. Returns only when nothing
// needed doing; ends the process if the exec fails.
void reexecUnderPreload(char** argv, const PreloadLibraries& libraries);

// The same with the libraries of this build tree, for the test and benchmark
// programs that are never installed (preload_build_tree.cpp).
void reexecUnderPreload(char** argv);

}  // namespace emu
