/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The firmtab command: input HEX file, output C file, optional variable name.
#pragma once

#include <cstddef>
#include <ostream>
#include <span>
#include <string_view>

namespace firmtab {

// Exit statuses of a run.
enum ExitStatus : int {
  kExitOk = 0,               // every record converted, the output written and closed
  kExitUsage = 1,            // fewer than two arguments: the usage text was printed
  kExitInputNotOpened = 2,   // the input file could not be opened
  kExitOutputNotOpened = 3,  // the output file could not be opened
  kExitMalformedRecord = 4,  // a record text too short or with a non-hex field
  kExitCloseFailed = 5,      // writing or closing the output file failed
  kExitBadVariableName = 6,  // the variable name is not a C identifier
  kExitInputNotRead = 7,     // reading the input failed
  kExitOverLongRecord = 8,   // a record of more than 16 data bytes
  kExitInputTooLong = 9,     // the input holds more than kMaxInputBytes bytes
};

// The most bytes of input taken; a longer file is refused (an FX2's RAM image
// is far smaller), so no record is ever lost to a cut.
inline constexpr std::size_t kMaxInputBytes = 65536;

// Runs firmtab on `args` (the arguments after the program name), printing
// every message to `console`. Returns the exit status. Once a conversion has
// failed (malformed or over-long record, failed write) the output file is
// removed, so no partial table is left for a build to take as up to date.
int runFirmtab(std::span<const std::string_view> args, std::ostream& console);

}  // namespace firmtab
