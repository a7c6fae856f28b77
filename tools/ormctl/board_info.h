// A board as ormctl shows it: its index, product, name and resources.
#pragma once

#include <cstdint>
#include <string>

#include "library/ormlink.h"

namespace ormctl {

struct BoardInfo {
  SInt8 index = 0;
  UInt16 productID = 0;
  std::string name;
  UInt8 dioBytes = 0;
  UInt8 counters = 0;

  unsigned lines() const { return 8u * dioBytes; }
  // "board 0 (Tavro)": how every line about a board begins.
  std::string label() const { return "board " + std::to_string(index) + " (" + name + ")"; }
};

}  // namespace ormctl
