/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// What the library's tests share: a fixture that starts each test on an
// empty simulated bus with an empty board table, and a board model whose
// answers a test chooses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/vendor_id.h"
#include "host/sim/sim_bus.h"
#include "library/ormlink.h"

namespace ormlink_test {

inline constexpr UInt16 kVendor = ORM_VENDOR_ID;

// Product IDs of the catalogue.
inline constexpr UInt16 kTavro = 0x8001, kQuelin = 0x8010, kPelvor = 0x8011, kStrell = 0x8012,
                        kVarnick = 0x8014, kDossel = 0x8015, kFennow = 0x8016, kZephal = 0x8020,
                        kBrodny = 0x8030, kMirsk = 0xC001;

// A board that accepts every OUT request and answers every IN request with
// the first wLength bytes of `reply` (zeros past its end).
class ScriptedBoard : public boards::BoardModel {
 public:
  ScriptedBoard(UInt16 productID, std::vector<std::uint8_t> reply)
      : productID_(productID), reply_(std::move(reply)) {}

  boards::Identity identity() const override { return {kVendor, productID_}; }
  boards::ControlReply control(const boards::SetupPacket& setup,
                               std::span<std::uint8_t> data) override {
    if (setup.isIn()) {
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = i < reply_.size() ? reply_[i] : 0;
    }
    return boards::ControlReply::ok(data.size());
  }

 private:
  UInt16 productID_;
  std::vector<std::uint8_t> reply_;
};

// The entry's product ID as queryDeviceInfo reports it (0 when it fails).
inline UInt16 productAt(SInt8 index) {
  UInt16 productID = 0;
  queryDeviceInfo(index, &productID, 0, nullptr, nullptr, nullptr);
  return productID;
}

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::bus().reset();
    ASSERT_EQ(queryDevices(), 0);  // empties the table left by an earlier test
  }

  sim::Bus& bus() { return sim::bus(); }

  sim::BoardId plug(UInt16 productID, UInt8 busNumber = 1, UInt16 address = 0) {
    return bus().plugProgrammed(kVendor, productID, busNumber, address);
  }
  sim::BoardId plugScripted(UInt16 productID, std::vector<std::uint8_t> reply) {
    return bus().plug(std::make_unique<ScriptedBoard>(productID, std::move(reply)));
  }

  std::vector<sim::RequestRecord> requests(sim::BoardId board) { return bus().requests(board); }
  // Makes the next request that reaches the board fail with `status`.
  void failNextRequest(sim::BoardId board, host::IOReturn status) {
    const auto next = static_cast<unsigned>(requests(board).size() + 1);
    bus().editFaults(board, [&](sim::BoardFaults& f) { f.requestFailures[next] = status; });
  }
};

// The setup packet of a request, for comparing whole requests at once.
struct RequestSetup {
  std::uint8_t bmRequestType;
  std::uint8_t bRequest;
  std::uint16_t wValue;
  std::uint16_t wIndex;
  std::uint16_t wLength;
  bool operator==(const RequestSetup&) const = default;
};

inline RequestSetup setupOf(const sim::RequestRecord& record) {
  const auto& s = record.setup;
  return {s.bmRequestType, s.bRequest, s.wValue, s.wIndex, s.wLength};
}

inline std::ostream& operator<<(std::ostream& out, const RequestSetup& s) {
  return out << std::hex << "{type 0x" << int(s.bmRequestType) << ", request 0x" << int(s.bRequest)
             << ", value 0x" << s.wValue << ", index 0x" << s.wIndex << ", length " << std::dec
             << s.wLength << "}";
}

}  // namespace ormlink_test
