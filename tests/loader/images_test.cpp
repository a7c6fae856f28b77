// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The images built into the loader: their shape, and what a download of each
// leaves in a board's RAM compared with the Intel HEX file it was made from.
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>

#include "hex_file.h"
#include "host/sim/sim_bus.h"
#include "loader/firmware_download.h"
#include "loader/vendor_id.h"
#include "raw_models.h"
#include "sim_device.h"

namespace {

using loader_test::kRawModels;

// Checks the loader's built-in images in two ways. The first test walks each image's records,
// marks every address they write in a bitset and compares the totals with a row of kShapes. The
// last one downloads each image to a freshly plugged simulated board and compares the RAM with the
// HEX file, which readHexDataRecords reads independently of the loader.
struct ImageShape {
  UInt16 rawID;
  std::size_t records;
  std::size_t dataRecords;
  std::size_t bytes;
  UInt32 lastAddress;
  bool gaps;
  bool ascending;
};

constexpr ImageShape kShapes[] = {
    {0x0001, 338, 337, 4157, 0x103C, false, false}, {0x4001, 49, 48, 741, 0x04E1, true, true},
    {0x0010, 304, 303, 3632, 0x0E2F, false, false}, {0x0020, 313, 312, 3770, 0x0EB9, false, false},
    {0x0030, 305, 304, 3634, 0x0E31, false, false},
};

TEST(BuiltInImages, HaveTheShapeOfTheBoardsImages) {
  // The figures in kShapes hold for one set of images only, so a build with others skips this
  // test.
  if (!ORM_TEST_STANDIN_IMAGES) GTEST_SKIP() << "built with other firmware images";
  for (const ImageShape& shape : kShapes) {
    SCOPED_TRACE(testing::Message() << "raw ID " << std::hex << shape.rawID);
    const auto image = loader::imageFor(shape.rawID);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->size(), shape.records);

    const INTEL_HEX_RECORD& last = image->back();
    EXPECT_EQ(last.Length, 0u);
    EXPECT_EQ(last.Address, 0u);
    EXPECT_EQ(last.Type, 1u);

    std::bitset<0x2000> written;
    std::size_t bytes = 0;
    // Leaves out the end record checked above, which is why records is one more than dataRecords
    // in each row.
    const auto data = image->first(image->size() - 1);
    for (const INTEL_HEX_RECORD& record : data) {
      ASSERT_EQ(record.Type, 0u);
      ASSERT_GE(record.Length, 1u);
      ASSERT_LE(record.Length, 16u);
      EXPECT_TRUE(std::all_of(record.Data + record.Length, std::end(record.Data),
                              [](UInt8 b) { return b == 0; }));
      for (UInt32 a = record.Address; a < record.Address + record.Length; ++a) {
        // Has to stop the test before the indexing below, as bitset's operator[] does not check
        // its range.
        ASSERT_LT(a, 0x2000u);
        EXPECT_FALSE(written[a]) << "address written twice: " << a;
        written[a] = true;
      }
      bytes += record.Length;
    }
    EXPECT_EQ(data.size(), shape.dataRecords);
    EXPECT_EQ(bytes, shape.bytes);
    EXPECT_TRUE(written[0]);
    EXPECT_TRUE(written[shape.lastAddress]);
    EXPECT_EQ(written.count(), bytes);
    // Addresses start at 0, so an image without gaps has as many bytes as its span: 0x103C + 1 =
    // 4157 for raw ID 0x0001. For 0x4001 the span is 0x04E1 + 1 = 1250 but only 741 bytes are
    // written, hence gaps.
    const std::size_t span = shape.lastAddress + 1;
    EXPECT_EQ((written >> span).none(), true);
    EXPECT_EQ(bytes != span, shape.gaps);
    EXPECT_EQ(std::is_sorted(data.begin(), data.end(),
                             [](const auto& a, const auto& b) { return a.Address < b.Address; }),
              shape.ascending);
  }
}

TEST(BuiltInImages, NoImageForOtherProducts) {
  for (UInt16 id : {0x0000, 0x0002, 0x8001, 0xC001, 0xFFFF}) {
    EXPECT_FALSE(loader::imageFor(id).has_value()) << std::hex << id;
  }
}

TEST(BuiltInImages, DownloadLeavesTheHexFileInTheBoardsRam) {
  for (const auto& model : kRawModels) {
    SCOPED_TRACE(model.name);
    sim::bus().reset();
    const sim::BoardId board = sim::bus().plugRaw(loader::kMakerVendorID, model.rawID);
    {
      // The inner scope ends the use of the device before the RAM is examined.
      const loader_test::OpenedDevice dev(loader::kMakerVendorID, model.rawID);
      ASSERT_EQ(loader::programDev(dev.get(), model.rawID), host::kIOReturnSuccess);
    }
    const auto ram = sim::bus().fx2Ram(board);
    const auto records = loader_test::readHexDataRecords(model.hexFile);
    ASSERT_FALSE(records.empty());
    for (const auto& record : records) {
      // Keeps the comparison below from running past the end of the RAM.
      ASSERT_LE(record.address + record.bytes.size(), ram.size());
      EXPECT_TRUE(
          std::equal(record.bytes.begin(), record.bytes.end(), ram.begin() + record.address))
          << "record at " << std::hex << record.address;
    }
  }
}

}  // namespace
