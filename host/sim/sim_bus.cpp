// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The simulated bus's public API (sim_bus.h).
#include <stdexcept>

#include "host/boards/fx2_raw_board.h"
#include "host/boards/programmed_board.h"
#include "host/sim/sim_state.h"

namespace sim {

Bus& bus() {
  static Bus instance;
  return instance;
}

BoardId Bus::plug(std::unique_ptr<boards::BoardModel> model, UInt8 busNumber, UInt16 address) {
  std::lock_guard guard(state().mutex);
  return state().plugLocked(std::move(model), busNumber, address);
}

// The address is passed as 0, so the next free one on that bus is given.
BoardId Bus::plugAt(std::unique_ptr<boards::BoardModel> model, const host::DeviceLocation& location,
                    std::string serial) {
  std::lock_guard guard(state().mutex);
  return state().plugLocked(std::move(model), location.bus, 0, location, std::move(serial));
}

BoardId Bus::plugRaw(UInt16 vendorID, UInt16 rawProductID, UInt8 busNumber, UInt16 address) {
  return plug(std::make_unique<boards::Fx2RawBoard>(vendorID, rawProductID), busNumber, address);
}

BoardId Bus::plugProgrammed(UInt16 vendorID, UInt16 productID, UInt8 busNumber, UInt16 address) {
  return plug(std::make_unique<boards::ProgrammedBoard>(vendorID, productID), busNumber, address);
}

void Bus::unplug(BoardId board) {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  auto& record = s.boardLocked(board);
  // Cleared before detaching, and needed even when the board is away renumerating: comeBack checks
  // it and then leaves the board off the bus. The board's record stays, so its log and serial can
  // still be read.
  record.pluggedIn = false;
  s.detachLocked(record.attachment);
}

bool Bus::attached(BoardId board) const {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  // False for an unplugged board and also during the gap of a renumeration; an id that was never
  // plugged throws.
  return s.liveAttachmentLocked(s.boardLocked(board).attachment) != nullptr;
}

namespace {

// Gives the last attachment even after it has left, so IDs and address remain readable after an
// unplug, and during a renumeration they are still the old ones. The caller must hold the mutex
// while it uses the reference.
const Attachment& latestAttachmentLocked(BoardId board) {
  auto& s = state();
  return s.attachments.at(s.boardLocked(board).attachment);
}

}  // namespace

UInt16 Bus::vendorID(BoardId board) const {
  std::lock_guard guard(state().mutex);
  return latestAttachmentLocked(board).identity.vendorID;
}

UInt16 Bus::productID(BoardId board) const {
  std::lock_guard guard(state().mutex);
  return latestAttachmentLocked(board).identity.productID;
}

UInt8 Bus::busNumber(BoardId board) const {
  std::lock_guard guard(state().mutex);
  return latestAttachmentLocked(board).busNumber;
}

UInt16 Bus::address(BoardId board) const {
  std::lock_guard guard(state().mutex);
  return latestAttachmentLocked(board).address;
}

host::DeviceLocation Bus::location(BoardId board) const {
  std::lock_guard guard(state().mutex);
  return state().boardLocked(board).location;
}

std::string Bus::serial(BoardId board) const {
  std::lock_guard guard(state().mutex);
  return state().boardLocked(board).serial;
}

std::uint64_t Bus::entryID(BoardId board) const {
  std::lock_guard guard(state().mutex);
  return latestAttachmentLocked(board).entryID;
}

void Bus::visitModel(BoardId board, const std::function<void(boards::BoardModel&)>& visit) {
  std::lock_guard guard(state().mutex);
  // The visitor runs with the mutex held, so it must not call Bus methods that lock it, nor keep
  // the reference after it returns.
  visit(state().boardLocked(board).model());
}

std::vector<std::uint8_t> Bus::fx2Ram(BoardId board) const {
  std::lock_guard guard(state().mutex);
  // All models the board has had are searched, so the memory is still found after the board came
  // back as another model. The result is a copy, and is empty if the board never was a raw one.
  for (const auto& model : state().boardLocked(board).models) {
    if (const auto* raw = dynamic_cast<const boards::Fx2RawBoard*>(model.get())) {
      const std::span<const std::uint8_t> ram = raw->mainRam();
      return {ram.begin(), ram.end()};
    }
  }
  return {};
}

void Bus::setRenumerationDelay(Millis delay) {
  std::lock_guard guard(state().mutex);
  // Only later renumerations use the new delay; a return that is already scheduled keeps its time.
  state().renumerationDelay = delay;
}

std::vector<RequestRecord> Bus::requests(BoardId board) const {
  std::lock_guard guard(state().mutex);
  return state().boardLocked(board).log;
}

void Bus::clearRequests(BoardId board) {
  std::lock_guard guard(state().mutex);
  state().boardLocked(board).log.clear();
}

std::size_t Bus::liveHandles() const {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  return s.objects.liveHandles();
}

int Bus::openCount(BoardId board) const {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  const auto* attachment = s.liveAttachmentLocked(s.boardLocked(board).attachment);
  // An attachment has a single opener, so the count is 0 or 1, and 0 once the board has left.
  return attachment != nullptr && attachment->openedBy != nullptr ? 1 : 0;
}

void Bus::editFaults(const std::function<void(BusFaults&)>& edit) {
  std::lock_guard guard(state().mutex);
  edit(state().faults);
}

void Bus::editFaults(BoardId board, const std::function<void(BoardFaults&)>& edit) {
  std::lock_guard guard(state().mutex);
  // As with visitModel, the callback runs under the mutex and must not call back into the bus.
  edit(state().boardLocked(board).faults);
}

Millis Bus::now() const {
  std::lock_guard guard(state().mutex);
  return state().now;
}

void Bus::advance(Millis by) {
  auto& s = state();
  Bus::State::Lock lock(s.mutex);
  // A negative step counts as 0, so the simulated clock does not run backwards.
  s.advanceTo(lock, s.now + std::max(by, Millis(0)));
}

void Bus::schedule(Millis delay, std::function<void()> fn) {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  // A negative delay also counts as 0, which makes the event due at the current time.
  s.scheduleLocked(s.now + std::max(delay, Millis(0)), std::move(fn));
}

void Bus::runUntilIdle() {
  auto& s = state();
  // Only events due by the current time are fired, so one at 101 ms stays queued when the clock
  // shows 100. Handlers are served after them.
  Bus::State::Lock lock(s.mutex);
  while (!s.events.empty() && s.events.begin()->first.first <= s.now) s.fireNextEvent(lock);
  // The body is empty because serveOne does the work; its false result ends the loop.
  while (s.serveOne(lock)) {
  }
}

bool Bus::runUntil(const std::function<bool()>& pred, Millis limit) {
  auto& s = state();
  Bus::State::Lock lock(s.mutex);
  // The limit is simulated time: from 200 ms, a limit of 300 gives a deadline of 500. An event at
  // 500 still fires, one at 501 does not.
  const Millis deadline = s.now + std::max(limit, Millis(0));
  for (;;) {
    // The predicate is called without the mutex, so it can use Bus methods, which lock it
    // themselves.
    lock.unlock();
    if (pred()) return true;
    lock.lock();
    // Waiting handlers go before the next event, and each single step returns to the predicate, so
    // the run stops as soon as it holds.
    if (s.serveOne(lock)) continue;
    if (!s.events.empty() && s.events.begin()->first.first <= deadline) {
      s.fireNextEvent(lock);
      continue;
    }
    // Nothing more can happen before the deadline, so the clock jumps there and the predicate gets
    // a last try, which matters if it depends on the time.
    s.setClockLocked(deadline);
    lock.unlock();
    return pred();
  }
}

void Bus::setIdleHook(std::function<void()> hook) {
  std::lock_guard guard(state().mutex);
  state().idleHook = std::move(hook);
}

void Bus::stopRunLoop() {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  // Set under the mutex, so a thread that checks the flag and then waits on the condition cannot
  // miss the change between the two steps.
  s.stopRequested = true;
  s.changed.notify_all();
}

void Bus::reset() {
  auto& s = state();
  std::lock_guard guard(s.mutex);
  s.resetLocked();
}

void Bus::State::resetLocked() {
  // Attachments are marked as gone but not erased, so objects from before the reset still find
  // their record.
  for (auto& [entry, attachment] : attachments) {
    attachment.attached = false;  // silently: no terminate notification
    attachment.openedBy = nullptr;
  }
  boards.clear();
  // Board ids start again at 1, so an id kept from before the reset may name a new board. Entry
  // ids are not restarted, because the old attachments still occupy theirs in the map.
  nextBoard = 1;
  lastAddress.clear();
  renumerationDelay = Millis(500);
  faults = BusFaults{};
  now = Millis(0);
  // Pending returns from renumeration have to go as well: they carry only a board id, which could
  // soon belong to another board.
  events.clear();
  objects.registrations().disarmDue();  // handlers due now are not called
  idleHook = nullptr;
  stopRequested = false;
  changed.notify_all();
}

}  // namespace sim
