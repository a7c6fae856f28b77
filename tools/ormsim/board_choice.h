// Which boards to plug: "MODEL[:raw|:programmed][:COUNT]", e.g. "tavro",
// "brodny:programmed:2". The models the loader serves (the raw models of the
// board-model table) start raw unless told otherwise; the others exist only
// programmed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/boards/product_catalogue.h"

namespace ormsim {

struct BoardChoice {
  boards::ProductInfo product;  // the programmed product
  bool raw = false;             // plugged without firmware
  unsigned count = 1;
};

struct BoardChoiceResult {
  std::optional<BoardChoice> choice;
  std::string error;
};

BoardChoiceResult parseBoardChoice(std::string_view text);

// The raw product ID the loader serves for a programmed one, if any.
std::optional<std::uint16_t> rawProductID(std::uint16_t programmedID);

// "Tavro, raw" / "Tavro, programmed" / "unknown 0x1234": what a board
// enumerates as.
std::string describeIdentity(std::uint16_t productID);

// The model names accepted, for help texts.
std::string modelNames();

// The models that start raw (those the loader has firmware for), in the
// board-model table's order: "tavro, mirsk and brodny".
std::string rawModelNames();

}  // namespace ormsim
