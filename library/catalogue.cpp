#include "library/catalogue.h"

#include <algorithm>

#include "common/board_models.h"

namespace ormlink {
namespace {

// The board-model table by programmed ID.
constexpr auto kCatalogue = [] {
  std::array<Product, models::kModelCount> products{};
  std::ranges::transform(models::catalogueOrder(), products.begin(), [](const models::ModelRow& m) {
    // The names are string literals: each ends in a zero.
    return Product{m.programmedProductID, m.name.data(), m.dioBytes, m.counterBlocks};
  });
  return products;
}();

}  // namespace

const Product* findProduct(UInt16 productID) {
  const auto* row =
      std::find_if(kCatalogue.begin(), kCatalogue.end(),
                   [productID](const Product& p) { return p.productID == productID; });
  return row == kCatalogue.end() ? nullptr : row;
}

}  // namespace ormlink
