// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Test main for programs that talk to emulated boards through libusb: the
// process runs itself again under the umockdev preload library first.
#include <gtest/gtest.h>

#include "host/emu/preload.h"

int main(int argc, char** argv) {
  emu::reexecUnderPreload(argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
