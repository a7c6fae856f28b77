// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// A board that answers an IN request with fewer bytes than asked: the
// request has failed, whatever the host's status says.
#include <array>
#include <functional>
#include <string>

#include "board_fixture.h"

namespace ormlink_test {
namespace {

// Answers every IN request with the first `given` bytes of 0xA5, 0xA6... and
// says so: the host sees a reply shorter than wLength when given < wLength.
class ShortReplyBoard : public boards::BoardModel {
 public:
  ShortReplyBoard(UInt16 productID, std::size_t given) : productID_(productID), given_(given) {}

  boards::Identity identity() const override { return {kVendor, productID_}; }
  boards::ControlReply control(const boards::SetupPacket& setup,
                               std::span<std::uint8_t> data) override {
    if (!setup.isIn()) return boards::ControlReply::ok(data.size());
    const std::size_t n = std::min(given_, data.size());
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(0xA5 + i);
    return boards::ControlReply::ok(n);
  }

 private:
  UInt16 productID_;
  std::size_t given_;
};

class ShortReplyTest : public BoardTest {};

TEST_F(ShortReplyTest, ShortInReplyFailsTheCallAndNoWriteFollows) {
  // Tavro: 4 DIO bytes, 1 counter block. Each call gets a reply one byte
  // short of what it asked, then (for the control case) a full one.
  struct Case {
    const char* call;
    std::size_t given;
    SInt8 status;
  };
  const Case cases[] = {
      {"DIO_ReadAll", 3, ORM_REQUEST_FAILED},  {"DIO_ReadAll", 4, ORM_SUCCESS},
      {"DIO_Read8", 3, ORM_REQUEST_FAILED},    {"DIO_Read1", 0, ORM_REQUEST_FAILED},
      {"DIO_Write8", 3, ORM_REQUEST_FAILED},   {"DIO_Write1", 1, ORM_REQUEST_FAILED},
      {"CTR_8254Read", 1, ORM_REQUEST_FAILED}, {"CTR_8254Read", 2, ORM_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " given " + std::to_string(c.given));
    bus().reset();
    const sim::BoardId board = bus().plug(std::make_unique<ShortReplyBoard>(kTavro, c.given));
    ASSERT_EQ(queryDevices(), 1);
    const std::size_t before = requests(board).size();
    const std::string call = c.call;
    std::array<UInt8, 4> bytes{0x11, 0x11, 0x11, 0x11};
    UInt8 byte = 0x11;
    bool line = true;
    UInt16 count = 0x1111;
    SInt8 status = 0;
    if (call == "DIO_ReadAll") status = DIO_ReadAll(0, bytes.data());
    if (call == "DIO_Read8") status = DIO_Read8(0, 3, &byte);
    if (call == "DIO_Read1") status = DIO_Read1(0, 0, &line);
    if (call == "DIO_Write8") status = DIO_Write8(0, 3, &byte);
    if (call == "DIO_Write1") status = DIO_Write1(0, 0, &line);
    if (call == "CTR_8254Read") status = CTR_8254Read(0, 0, 0, &count);
    EXPECT_EQ(status, c.status);
    // Only the read went out: a failed read is never followed by a write.
    EXPECT_EQ(requests(board).size(), before + 1);
    if (call == "DIO_Read8" || call == "DIO_Write8") {
      EXPECT_EQ(byte, 0x11);  // untouched
    }
    if (call == "CTR_8254Read" && c.status == ORM_SUCCESS) {
      EXPECT_EQ(count, 0xA6A5);
    }
  }
}

}  // namespace
}  // namespace ormlink_test
