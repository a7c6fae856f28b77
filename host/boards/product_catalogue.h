// The programmed products: how many digital I/O bytes and 8254 counter blocks
// each product ID carries, from the board-model table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/board_models.h"

namespace boards {

struct ProductInfo {
  std::uint16_t productID;
  std::string_view name;
  std::uint8_t dioBytes;       // 8 digital lines a byte
  std::uint8_t counterBlocks;  // one 8254 (three counters) a block
};

// Every programmed product, in catalogue order.
std::span<const ProductInfo> productCatalogue();

// The catalogue row of a programmed product ID, or nothing for an ID that is
// not in the catalogue.
std::optional<ProductInfo> productInfo(std::uint16_t productID);

// A programmed product ID is the raw ID with bit 15 set.
constexpr std::uint16_t programmedProductID(std::uint16_t rawProductID) {
  return models::programmedProductIDOf(rawProductID);
}

}  // namespace boards
