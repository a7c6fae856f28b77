// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// ormctl: poke Ormel boards from the command line.
#include <unistd.h>

#include <csignal>
#include <ostream>
#include <string_view>
#include <vector>

#include "common/vendor_id.h"
#include "common/version_line.h"
#include "common/whole_lines.h"
#include "tools/common/output_end.h"
#include "tools/ormctl/commands.h"

int main(int argc, char** argv) {
  // Each message (a line) goes out in one write.
  orm::WholeLines outBuffer(STDOUT_FILENO);
  orm::WholeLines errBuffer(STDERR_FILENO);
  std::ostream out(&outBuffer);
  std::ostream err(&errBuffer);

  const std::vector<std::string_view> args(argv + 1, argv + argc);
  int status = ormctl::kExitOk;
  if (args.size() == 1 && args.front() == "--version") {
    out << orm::versionLine("ormctl", ORM_VENDOR_ID);
  } else {
    ormctl::RunOptions options;
    options.errIsTerminal = isatty(STDERR_FILENO) != 0;
    status = ormctl::run(args, out, err, options);
  }
  // A command that printed its answer succeeds only if the answer was
  // written; a command that failed has said why already.
  if (status == ormctl::kExitOk) {
    switch (tools::endOutput(out, outBuffer, err, "ormctl")) {
      case tools::OutputEnd::written:
        break;
      case tools::OutputEnd::readerGone:
        status = ormctl::kExitReaderGone;
        break;
      case tools::OutputEnd::failed:
        status = ormctl::kExitFailure;
        break;
    }
  }
  out.flush();
  err.flush();
  if (status == ormctl::kExitReaderGone) {
    // As any program in a pipeline whose reader has gone: ended by SIGPIPE.
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
  }
  return status;
}
