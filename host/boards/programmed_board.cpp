// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "host/boards/programmed_board.h"

#include "common/board_models.h"

namespace boards {

namespace {

using protocol::kVendorIn;
using protocol::kVendorOut;

// The model's sizes; a product outside the board-model table has none.
models::ModelRow sizeOf(std::uint16_t productID) {
  // An unknown product gets zero sizes, so its board has no lines and no counter blocks, and each
  // of its requests stalls.
  const models::ModelRow* model = models::findProgrammed(productID);
  return model != nullptr ? *model : models::ModelRow{{}, std::nullopt, productID, 0, 0, 0};
}

// The length must match exactly; a shorter or longer transfer is refused, not cut.
bool shaped(const SetupPacket& setup, std::uint8_t requestType, std::size_t length) {
  return setup.bmRequestType == requestType && setup.wLength == length;
}

}  // namespace

ProgrammedBoard::ProgrammedBoard(std::uint16_t vendorID, std::uint16_t productID)
    : ProgrammedBoard(Identity{vendorID, productID}, sizeOf(productID).dioBytes,
                      sizeOf(productID).counterBlocks) {}

ProgrammedBoard::ProgrammedBoard(Identity identity, std::uint8_t dioBytes,
                                 std::uint8_t counterBlocks)
    : identity_(identity), dio_(dioBytes), blocks_(counterBlocks) {}

ControlReply ProgrammedBoard::control(const SetupPacket& setup, std::span<std::uint8_t> data) {
  // The handlers index data by the length in the setup packet, so the two must agree before any
  // dispatch.
  if (data.size() != setup.wLength) return ControlReply::stalled();
  switch (setup.bRequest) {
    case kDioWrite:
    case kDioRead:
    case kDioConfig:
      return dioRequest(setup, data);
    case kCounterRead:
    case kCounterMode:
    case kCounterModeLoad:
      return counterRequest(setup, data);
    default:
      return ControlReply::stalled();
  }
}

ControlReply ProgrammedBoard::dioRequest(const SetupPacket& setup, std::span<std::uint8_t> data) {
  const std::size_t bytes = dio_.bytes();
  // Without this, a zero-length write would have the right shape on a board with no lines.
  if (bytes == 0) return ControlReply::stalled();
  switch (setup.bRequest) {
    case kDioWrite:
      // Each wrong shape breaks out to the common stall at the end, before the lines are touched.
      if (!shaped(setup, kVendorOut, bytes)) break;
      dio_.writeLatches(data);
      return ControlReply::ok(bytes);
    case kDioRead:
      if (!shaped(setup, kVendorIn, bytes)) break;
      dio_.read(data);
      return ControlReply::ok(bytes);
    case kDioConfig:
      if (!shaped(setup, kVendorOut, bytes + 1) || setup.wValue > 1) break;
      // The mask follows the latch values: a board of 3 bytes takes 4, with the mask in data[3].
      // wValue carries the tristate flag.
      dio_.configure(data.first(bytes), data[bytes], setup.wValue == 1);
      return ControlReply::ok(bytes + 1);
    default:
      break;
  }
  return ControlReply::stalled();
}

ControlReply ProgrammedBoard::counterRequest(const SetupPacket& setup,
                                             std::span<std::uint8_t> data) {
  // The low byte of wValue names the block. The high byte is a counter number for a read and an
  // 8254 control word otherwise: a read with 0x0201 takes counter 2 of block 1.
  const std::size_t block = setup.wValue & 0xFFu;
  const auto high = static_cast<std::uint8_t>(setup.wValue >> 8);
  if (block >= blocks_.size()) return ControlReply::stalled();
  auto& chip = blocks_[block];

  if (setup.bRequest == kCounterRead) {
    // The counter number is checked here because chip.read() throws for one it does not have.
    if (!shaped(setup, kVendorIn, 2) || high >= protocol::kCountersPerBlock)
      return ControlReply::stalled();
    const std::uint16_t count = chip.read(high);
    // The count travels low byte first: 0x1234 is sent as 0x34, 0x12.
    data[0] = static_cast<std::uint8_t>(count & 0xFFu);
    data[1] = static_cast<std::uint8_t>(count >> 8);
    return ControlReply::ok(2);
  }

  // The shape is tested first, so a misshaped request never reaches the chip; writeControl()
  // itself changes nothing when it refuses a word.
  if (!shaped(setup, kVendorOut, 0) || !chip.writeControl(high)) return ControlReply::stalled();
  const auto access = static_cast<Counter8254::Access>((high >> 4) & 3u);
  // A latch command leaves the counter's earlier access mode in force, so load() would overwrite
  // its count; hence the test. With control word 0x34 and wIndex 1000, counter 0 goes to mode 2
  // and is loaded with 1000.
  if (setup.bRequest == kCounterModeLoad && access != Counter8254::Access::latchCommand) {
    chip.load(high >> 6, setup.wIndex);
  }
  return ControlReply::ok(0);
}

void ProgrammedBoard::advanceTime(std::chrono::microseconds elapsed) {
  if (elapsed.count() <= 0) return;
  dio_.advanceTime(elapsed);
  // Whole clocks at the counters' rate; the fraction is kept for the next step.
  const std::uint64_t scaled =
      static_cast<std::uint64_t>(elapsed.count()) * counterClockHz_ + clockRemainder_;
  // Multiplying before dividing keeps fractions of a clock. At a rate of 1,500,000 Hz, one
  // microsecond gives 1 clock and a remainder of 500,000; the next gives 2 clocks and none, so
  // many short steps count as much as one long one.
  const std::uint64_t clocks = scaled / 1'000'000u;
  clockRemainder_ = scaled % 1'000'000u;
  for (auto& chip : blocks_) chip.tick(clocks);
}

}  // namespace boards
