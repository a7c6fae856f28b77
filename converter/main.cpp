// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include <iostream>
#include <string_view>
#include <vector>

#include "firmtab_cli.h"

int main(int argc, char* argv[]) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return firmtab::runFirmtab(args, std::cout);
}
