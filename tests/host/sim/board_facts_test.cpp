// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The virtual boards against the boards' facts, written out here by hand
// (not taken from the board-model table they are built from): the product
// catalogue, what each programmed board carries, and what each raw board
// comes back as once its firmware starts.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/board_models.h"
#include "host/boards/fx2_raw_board.h"
#include "host/boards/programmed_board.h"

namespace {

constexpr std::uint16_t kVendor = 0xFFF0;

struct BoardFacts {
  std::string_view name;
  std::optional<std::uint16_t> rawID;  // none: sold programmed only
  std::uint16_t programmedID;
  std::uint8_t dioBytes;
  std::uint8_t counterBlocks;
};

// In catalogue order (by programmed product ID).
constexpr std::array<BoardFacts, 10> kBoards{{
    {"Tavro", 0x0001, 0x8001, 4, 3},
    {"Quelin", 0x0010, 0x8010, 4, 0},
    {"Pelvor", std::nullopt, 0x8011, 4, 0},
    {"Strell", std::nullopt, 0x8012, 4, 0},
    {"Varnick", std::nullopt, 0x8014, 4, 0},
    {"Dossel", std::nullopt, 0x8015, 4, 0},
    {"Fennow", std::nullopt, 0x8016, 4, 0},
    {"Zephal", 0x0020, 0x8020, 0, 5},
    {"Brodny", 0x0030, 0x8030, 2, 0},
    {"Mirsk", 0x4001, 0xC001, 0, 0},
}};

bool sendByte(boards::Fx2RawBoard& board, std::uint16_t address, std::uint8_t value) {
  std::vector<std::uint8_t> data{value};
  return !board.control(boards::SetupPacket{0x40, 0xA0, address, 0, 1}, data).stall;
}

TEST(BoardFacts, CatalogueListsEveryProductInOrder) {
  const auto catalogue = models::catalogueOrder();
  ASSERT_EQ(catalogue.size(), kBoards.size());
  for (std::size_t i = 0; i < kBoards.size(); ++i) {
    SCOPED_TRACE(kBoards[i].name);
    EXPECT_EQ(catalogue[i].programmedProductID, kBoards[i].programmedID);
    EXPECT_EQ(catalogue[i].name, kBoards[i].name);
    EXPECT_EQ(catalogue[i].dioBytes, kBoards[i].dioBytes);
    EXPECT_EQ(catalogue[i].counterBlocks, kBoards[i].counterBlocks);
  }
}

TEST(BoardFacts, ProgrammedBoardsCarryTheirLinesAndCounters) {
  for (const BoardFacts& facts : kBoards) {
    SCOPED_TRACE(facts.name);
    const boards::ProgrammedBoard board(kVendor, facts.programmedID);
    EXPECT_EQ(board.identity().productID, facts.programmedID);
    EXPECT_EQ(board.dio().bytes(), facts.dioBytes);
    EXPECT_EQ(board.counterBlocks(), facts.counterBlocks);
  }
}

TEST(BoardFacts, RawBoardsComeBackAsTheirProgrammedProduct) {
  for (const BoardFacts& facts : kBoards) {
    if (!facts.rawID) continue;
    SCOPED_TRACE(facts.name);
    boards::Fx2RawBoard board(kVendor, *facts.rawID);
    EXPECT_EQ(board.identity().productID, *facts.rawID);
    ASSERT_TRUE(sendByte(board, 0xE600, 1));
    ASSERT_TRUE(sendByte(board, 0xE600, 0));
    ASSERT_TRUE(board.renumerationPending());

    const auto programmed = board.renumerate();
    ASSERT_NE(programmed, nullptr);
    EXPECT_EQ(programmed->identity().vendorID, kVendor);
    EXPECT_EQ(programmed->identity().productID, facts.programmedID);
    const auto* sized = dynamic_cast<const boards::ProgrammedBoard*>(programmed.get());
    ASSERT_NE(sized, nullptr);
    EXPECT_EQ(sized->dio().bytes(), facts.dioBytes);
    EXPECT_EQ(sized->counterBlocks(), facts.counterBlocks);
  }
}

}  // namespace
