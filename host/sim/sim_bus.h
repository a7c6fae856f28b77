/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The simulated USB bus: a deterministic, in-process stand-in for the host's
// USB stack, with virtual boards that tests (ours, and application authors')
// plug, unplug and inspect. Programs linked with the sim backend reach it
// through host/usb_host.h exactly as they would reach real boards.
//
// Time is virtual: sleepSeconds() and scheduled events advance the bus clock,
// never the wall clock. All of it is safe to call from a handler and from
// another thread than the one running the run loop: what the bus hands out
// is a copy, and what a caller reaches inside (a board's model, the faults)
// is reached through a visit made under the bus's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/boards/board_model.h"
#include "host/usb_host.h"

namespace sim {

using host::IOReturn;
using Millis = std::chrono::milliseconds;

// A physical board on the bus. It keeps its id across renumeration: a raw
// FX2 that starts its firmware leaves the bus and comes back as the
// programmed board under the same BoardId (with a new device address).
using BoardId = std::uint32_t;

// One control request as the board saw it, in order.
struct RequestRecord {
  boards::SetupPacket setup;
  std::vector<std::uint8_t> data;  // OUT: bytes sent; IN: bytes returned
  IOReturn status;                 // what deviceRequest returned
};

// Faults of the bus as a whole.
struct BusFaults {
  IOReturn masterPortStatus = host::kIOReturnSuccess;  // masterPort() returns this
  bool masterPortNull = false;                         // masterPort() yields port 0
  bool noDictionary = false;                           // serviceMatching() yields null
  bool notificationPortNull = false;                   // notificationPortCreate() yields null
  // Registrations for which this returns true fail: their iterator stays 0.
  std::function<bool(const char* type, const host::MatchingDictionary&)> failRegistration;
};

// Faults of one board.
struct BoardFaults {
  bool plugInFails = false;                      // createPlugInInterfaceForService fails
  bool queryInterfaceFails = false;              // queryDeviceInterface fails
  int exclusiveRefusals = 0;                     // open refused with kIOReturnExclusiveAccess this
                                                 // many times; -1: always
  IOReturn openStatus = host::kIOReturnSuccess;  // any other open failure (after refusals)
  UInt8 numConfigurations = 1;                   // 0: the board reports no configuration
  IOReturn configDescriptorStatus = host::kIOReturnSuccess;
  bool configDescriptorMissing = false;  // the descriptor call succeeds but yields none
  IOReturn setConfigurationStatus = host::kIOReturnSuccess;
  // The k-th device request sent to this board (1-based, counted over the
  // board's whole life, as in its request log) fails with the given status.
  std::map<unsigned, IOReturn> requestFailures;
};

class Bus {
 public:
  // ---- boards -----------------------------------------------------------------
  // Plugs a board; bus number and device address as given (address 0: the
  // bus picks the next free one). The board takes the lowest port of the
  // bus's root hub that no plugged board occupies. Callable before start,
  // while a run loop runs, and from inside a handler.
  BoardId plug(std::unique_ptr<boards::BoardModel> model, UInt8 busNumber = 1, UInt16 address = 0);
  // Plugs a board at the given location (hubs on the way are there as
  // needed), with the given serial number ("" for none). Throws
  // std::invalid_argument for a location without ports, with more than
  // seven, or where a plugged board is (or is on the way).
  BoardId plugAt(std::unique_ptr<boards::BoardModel> model, const host::DeviceLocation& location,
                 std::string serial = {});
  // A raw FX2 board (no firmware) of the given vendor and raw product ID.
  BoardId plugRaw(UInt16 vendorID, UInt16 rawProductID, UInt8 busNumber = 1, UInt16 address = 0);
  // A programmed board of the given vendor and programmed product ID, sized
  // by the product catalogue.
  BoardId plugProgrammed(UInt16 vendorID, UInt16 productID, UInt8 busNumber = 1,
                         UInt16 address = 0);
  void unplug(BoardId board);
  bool attached(BoardId board) const;
  UInt16 vendorID(BoardId board) const;
  UInt16 productID(BoardId board) const;  // what the board enumerates as now
  UInt8 busNumber(BoardId board) const;
  UInt16 address(BoardId board) const;  // current device address
  // Where the board is plugged, and its serial number: kept across
  // renumeration, as a real board stays at its port.
  host::DeviceLocation location(BoardId board) const;
  std::string serial(BoardId board) const;
  // The registry entry ID of the board's current (or, once it has left, its
  // last) attachment: what host::registryEntryID gives for its service.
  std::uint64_t entryID(BoardId board) const;
  // Calls visit with the board's model (what it enumerates as now) under the
  // bus's lock: the board does not change meanwhile. visit must not call the
  // bus. withModel casts the model to the concrete class and returns what
  // visit returns.
  void visitModel(BoardId board, const std::function<void(boards::BoardModel&)>& visit);
  template <class Model = boards::BoardModel, class Visit>
  auto withModel(BoardId board, Visit visit);
  // A copy of the FX2 RAM image of a board that started out raw (also after
  // it was programmed): 0x0000-0x3FFF; empty for any other board.
  std::vector<std::uint8_t> fx2Ram(BoardId board) const;
  // How long a raw board that released CPUCS stays off the bus before it
  // comes back programmed (virtual time; default 500 ms).
  void setRenumerationDelay(Millis delay);

  // ---- observation -------------------------------------------------------------
  // A copy of the board's request log as it is now.
  std::vector<RequestRecord> requests(BoardId board) const;
  void clearRequests(BoardId board);
  // Host objects (master ports, dictionaries excluded, services, iterators,
  // plug-ins, device interfaces, notification ports) not yet given back.
  std::size_t liveHandles() const;
  // Clients that have the board open now.
  int openCount(BoardId board) const;

  // ---- faults ------------------------------------------------------------------
  // Calls edit with the faults under the bus's lock; edit must not call the bus.
  void editFaults(const std::function<void(BusFaults&)>& edit);
  void editFaults(BoardId board, const std::function<void(BoardFaults&)>& edit);

  // ---- time and the run loop ----------------------------------------------------
  Millis now() const;       // the virtual clock
  void advance(Millis by);  // moves the clock, firing due events
  // Runs fn at now() + delay on the bus clock (a plug, an unplug...).
  void schedule(Millis delay, std::function<void()> fn);
  // Serves the calling thread's run loop until nothing is pending now
  // (scheduled events in the future are left).
  void runUntilIdle();
  // Serves the run loop, advancing the clock through scheduled events, until
  // pred() holds or the clock passes now() + limit; returns pred().
  bool runUntil(const std::function<bool()>& pred, Millis limit = Millis(60000));
  // What host::runLoopRun() does when nothing is pending and no event is
  // scheduled: by default it blocks until another thread plugs, unplugs or
  // schedules something. A test may set a hook instead (for example one that
  // ends a child process with a known status).
  void setIdleHook(std::function<void()> hook);
  // Makes a running host::runLoopRun() return (from a handler or a thread).
  void stopRunLoop();

  // Unplugs every board and forgets boards, faults, logs, hooks and the
  // clock. Handles still live stay counted (so a test can see its leaks).
  void reset();

  struct State;  // the backend's own

 private:
  Bus() = default;
  friend Bus& bus();
};

// The process's simulated bus: the one that host/usb_host.h talks to when a
// program is linked with the sim backend.
Bus& bus();

template <class Model, class Visit>
auto Bus::withModel(BoardId board, Visit visit) {
  using Result = std::invoke_result_t<Visit&, Model&>;
  if constexpr (std::is_void_v<Result>) {
    visitModel(board, [&](boards::BoardModel& model) { visit(dynamic_cast<Model&>(model)); });
  } else {
    std::optional<Result> result;
    visitModel(board, [&](boards::BoardModel& model) {
      result.emplace(visit(dynamic_cast<Model&>(model)));
    });
    return std::move(*result);
  }
}

}  // namespace sim
