/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// A tool's last word on its standard output: whatever could not be written
// there makes the run a failure, said on standard error (if that can still
// be written), unless the reader of a pipe has gone, which ends the tool as
// SIGPIPE ends any program in a pipeline.
#pragma once

#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include "common/whole_lines.h"

namespace tools {

enum class OutputEnd {
  written,     // everything reached standard output
  readerGone,  // the pipe's reader closed it (EPIPE): no message
  failed,      // a write failed; said on err
};

// Flushes out (whose buffer is outBuffer) and tells how its writes went.
inline OutputEnd endOutput(std::ostream& out, const orm::WholeLines& outBuffer, std::ostream& err,
                           std::string_view program) {
  out.flush();
  const int error = outBuffer.error();
  if (error == 0) return OutputEnd::written;
  if (error == EPIPE) return OutputEnd::readerGone;
  err << std::string(program) + ": cannot write standard output: " + std::strerror(error) + "\n";
  err.flush();
  return OutputEnd::failed;
}

}  // namespace tools
