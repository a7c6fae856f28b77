#include "tools/ormpanel/board_identity.h"

namespace ormpanel {

// The library does not report locations or serial numbers yet: the boards
// are named by index alone.
BoardIdentity identifyBoard(SInt8) {
  return {};
}

}  // namespace ormpanel
