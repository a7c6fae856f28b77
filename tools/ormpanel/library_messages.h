// One sentence for each status of the library's calls.
#pragma once

#include <string>

namespace ormpanel {

std::string libraryMessage(int status);

}  // namespace ormpanel
