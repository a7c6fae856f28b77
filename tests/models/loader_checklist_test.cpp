// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Every raw model of the board-model table reaches the loader: the build
// converted its firmware into an image, the loader registers for it in its
// place, downloads that image into its boards and reports them by name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "built_images.h"
#include "child_process.h"
#include "common/board_models.h"
#include "hex_file.h"
#include "host/sim/sim_bus.h"
#include "loader/board_watch.h"
#include "loader/firmware_download.h"
#include "loader/vendor_id.h"
#include "sim_device.h"

namespace {

using loader::kMakerVendorID;
using model_table_test::kBuiltImages;

constexpr int kWaiting = 42;  // the loader reached its run loop with nothing to do

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

// Runs the loader in a child on a bus that setUp prepares; each registration
// is logged as "product:type", and an idle run loop ends the child.
loader_test::ChildResult runLoader(const std::function<void()>& setUp) {
  return loader_test::runInChild([&] {
    sim::bus().reset();
    sim::bus().editFaults([&](sim::BusFaults& f) {
      f.failRegistration = [](const char* type, const host::MatchingDictionary& criteria) {
        const auto product =
            static_cast<unsigned>(criteria.number(host::kUSBProductID).value_or(-1));
        std::printf("%s:%s\n", hex4(product).c_str(), type);
        return false;
      };
    });
    sim::bus().setIdleHook([] {
      std::fflush(stdout);
      _exit(kWaiting);
    });
    setUp();
    loader::loaderMain();
  });
}

TEST(ModelTableLoader, BuildConvertedTheFirmwareOfEveryRawModel) {
  const auto raw = models::rawModelsInLoaderOrder();
  ASSERT_EQ(kBuiltImages.size(), raw.size());
  for (const models::ModelRow& model : raw) {
    SCOPED_TRACE(std::string(model.name));
    const auto* built =
        std::ranges::find(kBuiltImages, model.name, &model_table_test::BuiltImage::model);
    ASSERT_NE(built, kBuiltImages.end()) << "no image was built";

    sim::bus().reset();
    const sim::BoardId board = sim::bus().plugRaw(kMakerVendorID, *model.rawProductID);
    {
      const loader_test::OpenedDevice dev(kMakerVendorID, *model.rawProductID);
      ASSERT_EQ(loader::programDev(dev.get(), *model.rawProductID), host::kIOReturnSuccess);
    }
    const auto ram = sim::bus().fx2Ram(board);
    const auto records = loader_test::readHexDataRecords(built->hexFile);
    ASSERT_FALSE(records.empty());
    for (const auto& record : records) {
      ASSERT_LE(record.address + record.bytes.size(), ram.size());
      ASSERT_TRUE(
          std::equal(record.bytes.begin(), record.bytes.end(), ram.begin() + record.address))
          << "record at " << std::hex << record.address;
    }
  }
}

TEST(ModelTableLoader, RegistersEveryRawModelInItsLoaderOrder) {
  std::string expected;
  for (const models::ModelRow& model : models::rawModelsInLoaderOrder()) {
    const std::string id = hex4(*model.rawProductID);
    expected += id + ":" + host::kIOFirstMatchNotification + "\n";
    expected += id + ":" + host::kIOTerminatedNotification + "\n";
  }
  const loader_test::ChildResult result = runLoader([] {});
  EXPECT_EQ(result.exitStatus, kWaiting);
  EXPECT_EQ(result.output, expected);
}

TEST(ModelTableLoader, ProgramsAndReportsABoardOfEveryRawModel) {
  for (const models::ModelRow& model : models::rawModelsInLoaderOrder()) {
    SCOPED_TRACE(std::string(model.name));
    const UInt16 rawID = *model.rawProductID;
    const loader_test::ChildResult result = runLoader([rawID] {
      sim::bus().plugRaw(kMakerVendorID, rawID);
      sim::bus().editFaults([&](sim::BusFaults& f) {
        f.failRegistration = nullptr;
      });  // only the outcome is of interest here
    });
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(result.output, std::string(model.name) + " programmed. Product ID: " +
                                 hex4(model.programmedProductID) + "\n");
  }
}

}  // namespace
