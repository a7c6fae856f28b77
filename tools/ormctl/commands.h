/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// Runs one ormctl command line against the library: discovery first, then
// the command. Output and messages go to the given streams.
#pragma once

#include <csignal>
#include <ostream>
#include <span>
#include <string_view>

namespace ormctl {

enum ExitStatus : int {
  kExitOk = 0,
  kExitFailure = 1,
  kExitUsage = 2,
  // The reader of standard output closed its pipe: the program ends as one
  // that SIGPIPE ended (main raises it), the status a shell expects.
  kExitReaderGone = 128 + SIGPIPE,
};

struct RunOptions {
  // Standard error is a terminal: a recording shows its progress there.
  bool errIsTerminal = false;
};

// args: the arguments after the program name.
int run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
        const RunOptions& options = {});

}  // namespace ormctl
