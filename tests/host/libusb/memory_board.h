/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// A small board for the backend's tests: request 0xA0 writes (OUT) and reads
// back (IN) a 256-byte memory at wValue; request 0xB0 makes it renumerate as
// the same board with product ID | 0x8000; every other request stalls.
#pragma once

#include <algorithm>
#include <array>
#include <memory>

#include "host/boards/board_model.h"

namespace testboards {

class MemoryBoard : public boards::BoardModel {
 public:
  MemoryBoard(std::uint16_t vendor, std::uint16_t product) : identity_{vendor, product} {}

  boards::Identity identity() const override { return identity_; }

  boards::ControlReply control(const boards::SetupPacket& setup,
                               std::span<std::uint8_t> data) override {
    if (setup.bRequest == 0xB0 && !setup.isIn()) {
      renumerating_ = true;
      return boards::ControlReply::ok(0);
    }
    if (setup.bRequest != 0xA0 || setup.wValue + data.size() > memory_.size())
      return boards::ControlReply::stalled();
    auto at = memory_.begin() + setup.wValue;
    if (setup.isIn()) {
      std::copy_n(at, data.size(), data.begin());
    } else {
      std::copy(data.begin(), data.end(), at);
    }
    return boards::ControlReply::ok(data.size());
  }

  bool renumerationPending() const override { return renumerating_; }

  std::unique_ptr<boards::BoardModel> renumerate() override {
    return std::make_unique<MemoryBoard>(identity_.vendorID,
                                         static_cast<std::uint16_t>(identity_.productID | 0x8000));
  }

 private:
  boards::Identity identity_;
  std::array<std::uint8_t, 256> memory_{};
  bool renumerating_ = false;
};

}  // namespace testboards
