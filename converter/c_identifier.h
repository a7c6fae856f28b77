#pragma once

#include <string_view>

namespace firmtab {

// True when `name` can stand as a variable name in C and C++ source: a letter
// or underscore, then letters, digits and underscores, and not a keyword.
bool isValidCIdentifier(std::string_view name);

}  // namespace firmtab
