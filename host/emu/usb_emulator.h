/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// Emulated USB boards for unmodified libusb programs. Each plugged board model
// becomes a USB device in a umockdev testbed: a sysfs entry with its
// descriptors and a usbfs device node whose ioctls (claims, configuration,
// control URBs) are answered from the model. Programs that use libusb see the
// boards when they run with the umockdev preload library and this testbed's
// directory in their environment (see preload.h); child processes inherit
// both, and their requests are served by the process that owns the emulator.
//
// A raw board that starts its firmware renumerates as on a real host: the raw
// device leaves the bus once the request that started it has been reaped, and
// the programmed device arrives a little later at a new device number, under
// the same BoardId.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/boards/board_model.h"

namespace emu {

using BoardId = std::uint32_t;

// USB addresses are 7 bits and the root hub holds one: a bus has room for
// this many boards at a time.
inline constexpr std::size_t kMaxBoardsPerBus = 126;

// Plugging a board on a bus whose addresses are all taken.
class BusFull : public std::runtime_error {
 public:
  explicit BusFull(std::uint8_t bus);
};

// One control request as the board saw it, in order.
struct RequestRecord {
  boards::SetupPacket setup;
  std::vector<std::uint8_t> data;  // OUT: bytes sent; IN: bytes returned
  bool stalled;
};

struct EmulatorOptions {
  // How long a renumerating board stays off the bus (wall clock).
  std::chrono::milliseconds renumerationDelay{50};
  // How long a board whose firmware has started stays on the bus after the
  // request that started it has completed (wall clock): a real board's
  // firmware takes a moment to leave, and its clients may end before then.
  std::chrono::milliseconds departureDelay{0};
  // Whether the boards' own time (their counters) follows the wall clock,
  // advanced before each request. Off: it moves only when a test calls the
  // model's advanceTime() through withModel().
  bool boardTimeFollowsWallClock = true;
  // Whether each board keeps the log of the requests it answered (requests()).
  // Off for long-running use, where the log would grow without end.
  bool keepRequestLog = true;
};

// Habits of real boards that the models do not have, for tests of how the
// programs meet them.
struct BoardHabits {
  // How the request that starts the firmware (the CPUCS release) ends for
  // the host. The board takes it and starts either way: on real hardware the
  // firmware may leave the bus before the request's status stage.
  enum class ReleaseEnd { completes, ioError, noDevice };
  ReleaseEnd releaseEnds = ReleaseEnd::completes;
  // Every IN reply carries this many bytes fewer than the model gave (none
  // below zero), and completes with success as a short reply does.
  std::size_t shortInBy = 0;
  // Requests (by bRequest) that the board refuses with a stall; the model
  // never sees them.
  std::vector<std::uint8_t> stalledRequests{};
  // Its device node refuses to be opened for lack of permission, as a node
  // that no device rule has given to the user yet. Needs the access shim in
  // LD_PRELOAD (preload.h), which every program run under it gets.
  bool refuseOpen = false;
};

// Where a board is plugged and what serial number it reports.
struct Placement {
  std::uint8_t bus = 1;
  // The hub ports from the root hub down ({2, 3}: "1-2.3"); the hubs on the
  // way appear on the bus as needed. Empty: the lowest port of the root hub
  // that no plugged board occupies.
  std::vector<std::uint8_t> ports{};
  // The serial-number string the board reports; empty: it has none.
  std::string serial{};
};

class UsbEmulator {
 public:
  // Creates the testbed and points $UMOCKDEV_DIR of this process at it.
  explicit UsbEmulator(EmulatorOptions options = {});
  // Unplugs every board and removes the testbed.
  ~UsbEmulator();
  UsbEmulator(const UsbEmulator&) = delete;
  UsbEmulator& operator=(const UsbEmulator&) = delete;

  // Plugs a board on the given bus; it gets the bus's next free device
  // number (2 to 127, handed out in turn and reused once free). Throws
  // BusFull when the bus already holds kMaxBoardsPerBus boards.
  BoardId plug(std::unique_ptr<boards::BoardModel> model, std::uint8_t busNumber = 1);
  // The same at the given place. Throws std::invalid_argument for a chain of
  // more than seven ports or a port where a plugged board is (or is on the
  // way). A board keeps its place when it renumerates.
  BoardId plug(std::unique_ptr<boards::BoardModel> model, Placement placement);
  // Surprise removal. Requests in flight end with "no device".
  void unplug(BoardId board);

  bool attached(BoardId board) const;
  boards::Identity identity(BoardId board) const;  // what it enumerates as now
  std::uint8_t busNumber(BoardId board) const;
  std::uint16_t address(BoardId board) const;  // current device number
  Placement placement(BoardId board) const;
  // Its place as sysfs names it: "1-2.3".
  std::string location(BoardId board) const;
  // How many times the board has arrived on the bus (1 after plug, 2 after
  // one renumeration...).
  unsigned arrivals(BoardId board) const;
  // Why the board did not come back after it left to renumerate (the new
  // model could not be made, its bus was full, umockdev refused it); nothing
  // while it has not failed. Such a board stays off the bus.
  std::optional<std::string> arrivalFailure(BoardId board) const;

  // Runs fn on the board's model with the model locked against the ioctl
  // worker; fn gets the model by reference.
  void withModel(BoardId board, const std::function<void(boards::BoardModel&)>& fn);
  // The same for the model the board was plugged as (a raw board keeps its
  // RAM there after it has renumerated).
  void withPluggedModel(BoardId board, const std::function<void(boards::BoardModel&)>& fn);
  template <class Model>
  void withPluggedModelAs(BoardId board, const std::function<void(Model&)>& fn) {
    withPluggedModel(board, [&fn](boards::BoardModel& m) { fn(dynamic_cast<Model&>(m)); });
  }
  template <class Model>
  void withModelAs(BoardId board, const std::function<void(Model&)>& fn) {
    withModel(board, [&fn](boards::BoardModel& m) { fn(dynamic_cast<Model&>(m)); });
  }

  // Gives the board habits (from its next request or open on). They stay
  // with the board across renumeration.
  void setHabits(BoardId board, BoardHabits habits);
  // Opens of the board's device nodes refused so far, by every process
  // under this emulator's testbed.
  unsigned refusedOpens(BoardId board) const;

  // Control requests the board answered, over its whole life (none when the
  // emulator keeps no request log).
  std::vector<RequestRecord> requests(BoardId board) const;

  // Blocks until pred() holds (checked after every change of the emulated
  // bus: a request, a plug, an unplug) or the limit passes; returns pred().
  // The limit only guards against a hang.
  bool waitUntil(const std::function<bool()>& pred,
                 std::chrono::milliseconds limit = std::chrono::seconds(30));

  // The testbed directory ($UMOCKDEV_DIR for child processes).
  std::string rootDir() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace emu
