// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Every model of the board-model table reaches the library: discovery finds
// its boards in the table's row order, and each entry is named and sized as
// its row says, which the request calls then go by.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ranges>
#include <string>

#include "common/board_models.h"
#include "common/vendor_id.h"
#include "host/sim/sim_bus.h"
#include "library/ormlink.h"

namespace {

constexpr SInt8 kNotSupported = -5;
constexpr SInt8 kBadBlockIndex = -7;

TEST(ModelTableLibrary, FindsNamesAndSizesABoardOfEveryModelInRowOrder) {
  static_assert(models::kModelCount <= ORM_MAX_DEVICES);
  sim::bus().reset();
  // Plugged in reverse: the search order, not the order of arrival, decides.
  for (const models::ModelRow& model : std::views::reverse(models::kModels)) {
    sim::bus().plugProgrammed(ORM_VENDOR_ID, model.programmedProductID);
  }
  ASSERT_EQ(queryDevices(), static_cast<SInt8>(models::kModelCount));

  for (std::size_t i = 0; i < models::kModelCount; ++i) {
    const models::ModelRow& model = models::kModels[i];
    SCOPED_TRACE(std::string(model.name));
    const auto index = static_cast<SInt8>(i);
    UInt16 productID = 0;
    std::array<char, 32> name{};
    UInt8 dioBytes = 0xFF;
    UInt8 counters = 0xFF;
    ASSERT_EQ(queryDeviceInfo(index, &productID, name.size(), name.data(), &dioBytes, &counters),
              0);
    EXPECT_EQ(productID, model.programmedProductID);
    EXPECT_EQ(std::string(name.data()), model.name);
    EXPECT_EQ(dioBytes, model.dioBytes);
    EXPECT_EQ(counters, model.counterBlocks);

    // The entry's own sizes bound the requests.
    std::array<UInt8, 255> lines{};
    EXPECT_EQ(DIO_ReadAll(index, lines.data()), model.dioBytes == 0 ? kNotSupported : 0);
    UInt16 count = 0;
    EXPECT_EQ(CTR_8254Read(index, model.counterBlocks, 0, &count),
              model.counterBlocks == 0 ? kNotSupported : kBadBlockIndex);
    if (model.counterBlocks != 0) {
      EXPECT_EQ(CTR_8254Read(index, static_cast<UInt8>(model.counterBlocks - 1), 0, &count), 0);
    }
  }
}

}  // namespace
