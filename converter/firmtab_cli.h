// The firmtab command: input HEX file, output C file, optional variable name.
#pragma once

#include <cstddef>
#include <ostream>
#include <span>
#include <string_view>

namespace firmtab {

// Exit statuses of a run.
enum ExitStatus : int {
  kExitOk = 0,                // the output was written and closed (an over-long record included)
  kExitUsage = 1,             // fewer than two arguments: the usage text was printed
  kExitInputNotOpened = 2,    // the input file could not be opened
  kExitOutputNotOpened = 3,   // the output file could not be opened
  kExitMalformedRecord = 4,   // a record text too short or with a non-hex field
  kExitCloseFailed = 5,       // writing or closing the output file failed
  kExitBadVariableName = 6,   // the variable name is not a C identifier
  kExitInputNotRead = 7,      // reading the input file failed
};

// The most bytes of input taken, in one read; a longer file is cut there.
inline constexpr std::size_t kMaxInputBytes = 65536;

// Runs firmtab on `args` (the arguments after the program name), printing
// every message to `console`. Returns the exit status.
int runFirmtab(std::span<const std::string_view> args, std::ostream& console);

}  // namespace firmtab
