/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The access shim: a small library preloaded with umockdev's that makes the
// device nodes a test names refuse to open with "permission denied", as a
// node that no device rule has given to the user yet. (The tests run as
// root, which file modes never stop.) The emulator writes the names; every
// process under its testbed reads them at each open of a USB device node.
#pragma once

#include <string>

namespace emu {

// One device node path a line: the nodes that refuse to open now.
inline std::string refusedNodesFile(const std::string& testbedRoot) {
  return testbedRoot + "/orm-refused-nodes";
}

// One line per refused open, naming the node: written by the shim.
inline std::string refusedOpensLog(const std::string& testbedRoot) {
  return testbedRoot + "/orm-refused-opens";
}

}  // namespace emu
