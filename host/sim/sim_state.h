/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The simulated bus's state: boards and their attachments, the host objects
// handed out (the host core's object table, registrations included), the
// clock and its scheduled events.
// One mutex guards all of it; members named ...Locked expect it held.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "host/core/objects.h"
#include "host/sim/sim_bus.h"

namespace sim {

using EntryID = std::uint64_t;

// One appearance of a board on the bus, from arrival to departure.
struct Attachment {
  EntryID entryID;
  BoardId board;
  boards::Identity identity;
  UInt8 busNumber;
  UInt16 address;
  host::DeviceLocation location;
  std::string serial;
  bool attached = true;
  const host::DeviceInterface* openedBy = nullptr;
  UInt8 configuration = 0;
};

struct Board {
  std::vector<std::unique_ptr<boards::BoardModel>> models;  // what it has been; now: the last
  EntryID attachment = 0;                                   // its latest attachment
  UInt8 busNumber = 1;
  host::DeviceLocation location;  // its port, kept across renumeration
  std::string serial;
  bool pluggedIn = true;  // false once unplugged: a pending comeback is dropped
  BoardFaults faults;
  std::vector<RequestRecord> log;
  unsigned requestsSent = 0;  // over the board's life, log clearing aside

  boards::BoardModel& model() const { return *models.back(); }
};

enum class NotificationKind { firstMatch, terminate };

// Whether a board's attachment meets a registration's criteria.
bool matches(const host::MatchingDictionary& criteria, const Attachment& attachment);

struct Bus::State {
  using Lock = std::unique_lock<std::mutex>;

  mutable std::mutex mutex;
  std::condition_variable changed;  // plug, unplug, schedule, delivery, stop, reset

  // ---- boards -------------------------------------------------------------------
  std::map<BoardId, Board> boards;
  BoardId nextBoard = 1;
  std::map<EntryID, Attachment> attachments;  // kept after departure (registryEntryID)
  EntryID nextEntry = 0x100000501;
  std::map<UInt8, UInt16> lastAddress;  // per bus number
  Millis renumerationDelay{500};

  // ---- host objects: services are named by their attachment's entry ID ------------
  host::core::ObjectTable objects;
  std::uint64_t nextSequence = 1;  // of arrivals and departures
  BusFaults faults;

  // ---- clock and run loop ---------------------------------------------------------------
  Millis now{0};
  std::map<std::pair<Millis, std::uint64_t>, std::function<void()>> events;
  std::uint64_t nextEventSeq = 0;
  std::function<void()> idleHook;
  bool stopRequested = false;

  // ---- boards and attachments (sim_attachments.cpp) --------------------------------
  Board& boardLocked(BoardId id);
  const Board& boardLocked(BoardId id) const;
  Attachment* attachmentLocked(EntryID id);
  // The attachment of a board that is on the bus now, or null.
  Attachment* liveAttachmentLocked(EntryID id);
  BoardId plugLocked(std::unique_ptr<boards::BoardModel> model, UInt8 busNumber, UInt16 address,
                     std::optional<host::DeviceLocation> location = std::nullopt,
                     std::string serial = {});
  // The lowest port of the bus's root hub that no plugged board occupies.
  host::DeviceLocation freeRootPortLocked(UInt8 busNumber) const;
  void attachLocked(BoardId id, UInt16 address);
  void detachLocked(EntryID id);
  // After a control transfer: a board that asked to renumerate leaves now and
  // comes back after the renumeration delay.
  void renumerateIfAskedLocked(BoardId id);
  void comeBack(BoardId id);

  // ---- registrations (sim_matching.cpp) --------------------------------------------------
  void notifyLocked(NotificationKind kind, const Attachment& attachment);

  // ---- clock and deliveries (sim_run_loop.cpp) -----------------------------------------
  void setClockLocked(Millis to);
  void scheduleLocked(Millis at, std::function<void()> fn);
  // Fires the earliest scheduled event (the lock is released while it runs).
  void fireNextEvent(Lock& lock);
  // Moves the clock to `to`, firing every event due by then.
  void advanceTo(Lock& lock, Millis to);
  // Runs the first delivery for a port served by this thread's run loop
  // (released while the handler runs); false if there is none.
  bool serveOne(Lock& lock);
  void resetLocked();
};

Bus::State& state();

}  // namespace sim
