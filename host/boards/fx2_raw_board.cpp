// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "host/boards/fx2_raw_board.h"

#include <algorithm>

#include "common/board_models.h"
#include "host/boards/programmed_board.h"

namespace boards {

using protocol::kVendorIn;
using protocol::kVendorOut;

Fx2RawBoard::Fx2RawBoard(std::uint16_t vendorID, std::uint16_t rawProductID)
    : identity_{vendorID, rawProductID} {}

std::optional<std::span<std::uint8_t>> Fx2RawBoard::region(std::uint16_t address,
                                                           std::uint16_t length) {
  const std::uint32_t begin = address;
  // Computed in 32 bits so that a range at the top of the address space does not wrap: 0xFFFF plus
  // 1 would be 0 in 16 bits and pass as main RAM. Two bytes at 0x3FFF end at 0x4001 and are
  // refused.
  const std::uint32_t end =
      begin + std::max<std::uint32_t>(length, 1);  // an empty one names a byte
  if (end <= kMainRamSize) return std::span(mainRam_).subspan(begin, length);
  if (begin >= kHighRamBase && end <= kHighRamBase + kHighRamSize) {
    return std::span(highRam_).subspan(begin - kHighRamBase, length);
  }
  return std::nullopt;
}

ControlReply Fx2RawBoard::control(const SetupPacket& setup, std::span<std::uint8_t> data) {
  if (firmwareStarted_ || setup.bRequest != kFirmwareLoad) return ControlReply::stalled();
  if (setup.bmRequestType != kVendorOut && setup.bmRequestType != kVendorIn) {
    return ControlReply::stalled();
  }
  // The accesses to data below rely on this: data[0] exists once wLength is 1, and the copies fit.
  if (data.size() != setup.wLength) return ControlReply::stalled();

  // CPUCS lies outside both RAM regions, so it must be handled before region() would refuse it.
  if (setup.wValue == kCpucs) {
    if (setup.wLength != 1) return ControlReply::stalled();
    if (setup.isIn()) {
      data[0] = cpucs_;
      return ControlReply::ok(1);
    }
    return writeCpucs(data[0]);
  }

  const auto memory = region(setup.wValue, setup.wLength);
  if (!memory) return ControlReply::stalled();
  if (setup.isIn()) {
    std::copy(memory->begin(), memory->end(), data.begin());
  } else {
    std::copy(data.begin(), data.end(), memory->begin());
  }
  return ControlReply::ok(setup.wLength);
}

ControlReply Fx2RawBoard::writeCpucs(std::uint8_t value) {
  // Starting needs a change from held to released, so the old state is read before the store. The
  // register begins at 0, so a first write of 0 starts nothing; 1 and then 0 does.
  // firmwareStarted_ is not cleared again, and control() stalls from then on.
  const bool wasHeld = heldInReset();
  cpucs_ = static_cast<std::uint8_t>(value & 1u);
  if (wasHeld && !heldInReset()) firmwareStarted_ = true;
  return ControlReply::ok(1);
}

std::unique_ptr<BoardModel> Fx2RawBoard::renumerate() {
  // The new board takes only the IDs along; the downloaded RAM contents stay behind and have no
  // effect on it.
  return std::make_unique<ProgrammedBoard>(identity_.vendorID,
                                           models::programmedProductIDOf(identity_.productID));
}

}  // namespace boards
