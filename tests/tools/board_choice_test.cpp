// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The board choices of ormsim's command line and plug command.
#include "tools/ormsim/board_choice.h"

#include <gtest/gtest.h>

namespace {

using ormsim::parseBoardChoice;

// Each text is a model, then optional parts after ':'. With no count it means one board, and with
// no state the default depends on the model: "tavro" alone is raw, "fennow" alone is programmed.
TEST(OrmsimBoardChoice, ReadsModelStateAndCount) {
  struct Case {
    const char* text;
    std::uint16_t product;
    bool raw;
    unsigned count;
  };
  const Case cases[] = {
      {"tavro", 0x8001, true, 1},
      {"Tavro:programmed", 0x8001, false, 1},
      {"mirsk:raw:3", 0xC001, true, 3},
      {"brodny:2", 0x8030, true, 2},
      {"fennow", 0x8016, false, 1},
      {"ZEPHAL:programmed:31", 0x8020, false, 31},
      // The state is read in any case, as the model is.
      {"TAVRO:Programmed", 0x8001, false, 1},
      {"Mirsk:RAW:2", 0xC001, true, 2},
      {"quelin:PROGRAMMED:raw", 0x8010, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = parseBoardChoice(c.text);
    // The choice is dereferenced below, so a refusal has to end the test here, with the parser's
    // error shown.
    ASSERT_TRUE(result.choice) << result.error;
    // The product is compared by its programmed ID even for a raw choice: "mirsk:raw:3" gives
    // 0xC001, not the raw identity 0x4001.
    EXPECT_EQ(result.choice->product.programmedProductID, c.product);
    // When two states are given the last one counts, so "quelin:PROGRAMMED:raw" is raw.
    EXPECT_EQ(result.choice->raw, c.raw);
    EXPECT_EQ(result.choice->count, c.count);
  }
}

// A place is a bus and its chain of ports: "1-2.3" is bus 1, ports 2 and 3. What follows '#' is
// taken whole as the serial number, so the '@' in "mirsk#A@B" starts no place.
TEST(OrmsimBoardChoice, ReadsAPlaceAndASerialNumber) {
  struct Case {
    const char* text;
    std::optional<host::DeviceLocation> place;
    const char* serial;
  };
  const Case cases[] = {
      {"tavro@1-2.3", host::DeviceLocation{1, {2, 3}}, ""},
      {"brodny:programmed@2-4#SN-1", host::DeviceLocation{2, {4}}, "SN-1"},
      {"mirsk#A@B", std::nullopt, "A@B"},
      {"tavro:3", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = parseBoardChoice(c.text);
    ASSERT_TRUE(result.choice) << result.error;
    EXPECT_EQ(result.choice->place, c.place);
    EXPECT_EQ(result.choice->serial, c.serial);
  }
}

// The counts 0 and 32 lie just outside the range 1 to 31.
TEST(OrmsimBoardChoice, RefusesWhatCannotBePlugged) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"pelvor:raw", "pelvor boards exist only programmed: the loader has no firmware for them"},
      {"tavro:0", "'0' is neither raw, programmed nor a count of boards (1 to 31)"},
      {"tavro:32", "'32' is neither raw, programmed nor a count of boards (1 to 31)"},
      {"tavro:new", "'new' is neither raw, programmed nor a count of boards (1 to 31)"},
      {"tavro:raw:1:2", "too many ':' in 'tavro:raw:1:2'"},
      {"tavro@1-0", "'1-0' is not a place on the bus (BUS-PORT.PORT..., as 1-2.3)"},
      {"tavro@2", "'2' is not a place on the bus (BUS-PORT.PORT..., as 1-2.3)"},
      {"tavro:2@1-1", "a place holds one board: '@' goes with no count"},
      {"tavro#", "'#' needs the board's serial number"},
      {"blinky",
       "unknown model 'blinky' (models: tavro quelin pelvor strell varnick dossel "
       "fennow zephal brodny mirsk)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = parseBoardChoice(c.text);
    EXPECT_FALSE(result.choice);
    // The whole message is compared, so a model added to the list or moved in it changes the text
    // expected for "blinky".
    EXPECT_EQ(result.error, c.error);
  }
}

// In these pairs the raw identity is the programmed one without its top bit: 0xC001 becomes
// 0x4001.
TEST(OrmsimBoardChoice, NamesRawAndProgrammedIdentities) {
  EXPECT_EQ(ormsim::describeIdentity(0x0001), "Tavro, raw");
  EXPECT_EQ(ormsim::describeIdentity(0x4001), "Mirsk, raw");
  EXPECT_EQ(ormsim::describeIdentity(0xC001), "Mirsk, programmed");
  EXPECT_EQ(ormsim::describeIdentity(0x0011), "unknown product 0x0011");
}

}  // namespace
