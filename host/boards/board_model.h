/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// A virtual board as its USB device sees the host: an identity and answers to
// control requests on the default pipe. Models know nothing of how they are
// attached: the in-process simulated bus and the emulated USB bus both drive
// them through this interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace boards {

struct SetupPacket {
  std::uint8_t bmRequestType;
  std::uint8_t bRequest;
  std::uint16_t wValue;
  std::uint16_t wIndex;
  std::uint16_t wLength;

  bool isIn() const { return (bmRequestType & 0x80) != 0; }
};

struct ControlReply {
  bool stall = false;      // the request is refused (the endpoint stalls)
  std::size_t length = 0;  // bytes taken (OUT) or given (IN)

  static ControlReply ok(std::size_t n) { return {false, n}; }
  static ControlReply stalled() { return {true, 0}; }
};

struct Identity {
  std::uint16_t vendorID;
  std::uint16_t productID;
};

class BoardModel {
 public:
  virtual ~BoardModel() = default;

  // What the device currently enumerates as.
  virtual Identity identity() const = 0;

  // One control transfer. For OUT requests `data` holds the wLength bytes
  // sent; for IN requests it is a buffer of wLength bytes to fill.
  virtual ControlReply control(const SetupPacket& setup, std::span<std::uint8_t> data) = 0;

  // True once the board has asked to leave the bus and come back as another
  // device (the FX2 starting downloaded firmware). The bus that attaches the
  // model reads it after each control transfer.
  virtual bool renumerationPending() const { return false; }

  // The model the board comes back as once it has renumerated. The bus calls
  // it once, after renumerationPending() turned true and the board has stayed
  // off the bus for its renumeration delay, and attaches the result at a new
  // device address. Null: the board does not come back.
  virtual std::unique_ptr<BoardModel> renumerate() { return nullptr; }

  // Time passes on the board (its counters count). The bus that attaches the
  // model calls it whenever its clock moves, while the board is attached.
  virtual void advanceTime(std::chrono::microseconds /*elapsed*/) {}
};

}  // namespace boards
