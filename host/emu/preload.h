// Running a program against the emulated boards: libusb sees them only when
// the umockdev preload library is loaded into the process that uses libusb.
#pragma once

namespace emu {

inline constexpr char kPreloadLibrary[] = "libumockdev-preload.so.0";

// True when LD_PRELOAD of this process names the umockdev preload library.
bool underPreload();

// Unless the process already runs under the preload library: puts it in
// LD_PRELOAD, behind the emulator's access shim (access_shim.h) and the
// project's event-socket library (which keeps programs started at once from
// taking each other's uevent socket), lets AddressSanitizer accept a library
// loaded before its runtime, and executes the program again with the same
// arguments. Returns only when nothing needed doing; ends the process if the
// exec fails.
void reexecUnderPreload(char** argv);

}  // namespace emu
