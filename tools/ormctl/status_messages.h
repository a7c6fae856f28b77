// One sentence for every status the library's calls return.
#pragma once

#include <string>

#include "library/ormlink.h"

namespace ormctl {

// What a call worked on: the same code can mean "no digital lines" or "no
// counters" depending on the call.
enum class Subject { discovery, board, lines, counters };

std::string statusMessage(SInt8 status, Subject subject);
// The same sentence, with the range the board allows: "... lines (lines 0 to 15)."
std::string statusMessage(SInt8 status, Subject subject, const std::string& range);

}  // namespace ormctl
