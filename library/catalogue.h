// The product catalogue: the programmed boards the library knows, with their
// names and sizes, and the order in which discovery searches for them.
#pragma once

#include <array>
#include <cstdint>

#include "common/board_models.h"
#include "library/ormlink.h"

namespace ormlink {

struct Product {
  UInt16 productID;
  const char* name;
  UInt8 dioBytes;       // digital I/O bytes (8 lines each)
  UInt8 counterBlocks;  // 8254 counter blocks (3 counters each)
};

// The catalogue row of a programmed product ID, or null for an unknown ID.
const Product* findProduct(UInt16 productID);

// Discovery searches the products in this order, the order of the
// board-model table's rows; it fixes the table's indices.
inline constexpr auto kSearchOrder = models::searchOrder();

}  // namespace ormlink
