/*
 * Copies the board-model table into constant rows at compile time, keeping its order. One function
 * hands out a span over those rows, which stays valid for the whole run; the other searches them
 * linearly by programmed ID and returns a copy of the row.
 */
#include "host/boards/product_catalogue.h"

#include <algorithm>
#include <array>

#include "common/board_models.h"

namespace boards {

namespace {

// The board-model table by programmed ID.
constexpr auto kCatalogue = [] {
  std::array<ProductInfo, models::kModelCount> products{};
  std::ranges::transform(models::catalogueOrder(), products.begin(), [](const models::ModelRow& m) {
    return ProductInfo{m.programmedProductID, m.name, m.dioBytes, m.counterBlocks};
  });
  return products;
}();

}  // namespace

std::span<const ProductInfo> productCatalogue() {
  return kCatalogue;
}

std::optional<ProductInfo> productInfo(std::uint16_t productID) {
  const auto* row =
      std::find_if(kCatalogue.begin(), kCatalogue.end(),
                   [productID](const ProductInfo& p) { return p.productID == productID; });
  if (row == kCatalogue.end()) return std::nullopt;
  return *row;
}

}  // namespace boards
