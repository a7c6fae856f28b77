/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// Which boards to plug: "MODEL[:raw|:programmed][:COUNT][@PLACE][#SERIAL]",
// e.g. "tavro", "brodny:programmed:2", "tavro@1-2.3#ABC123" (one board at
// port 3 of the hub on port 2 of bus 1, with serial number ABC123). The models the loader serves
// (the raw models of the board-model table) start raw unless told otherwise; the others exist only
// programmed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/board_models.h"
#include "host/usb_host.h"

namespace ormsim {

struct BoardChoice {
  models::ModelRow product;  // the model, by its programmed product
  bool raw = false;          // plugged without firmware
  unsigned count = 1;
  std::optional<host::DeviceLocation> place;  // else the lowest free port of bus 1
  std::string serial;                         // "": none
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
