// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Boards arriving on and leaving the simulated bus, renumeration included.
#include <algorithm>
#include <stdexcept>

#include "host/core/no_destructor.h"
#include "host/sim/sim_state.h"

namespace sim {

namespace {

constexpr UInt16 kHighestAddress = 127;

}  // namespace

Bus::State& state() {
  // Never destroyed: a thread may still be inside the bus as the process ends.
  static host::core::NoDestructor<Bus::State> instance;
  return *instance;
}

// An unknown id throws instead of giving null, so callers use the reference directly. The lookup
// takes no lock itself: the caller holds the mutex for as long as it uses the board.
Board& Bus::State::boardLocked(BoardId id) {
  auto it = boards.find(id);
  if (it == boards.end()) throw std::out_of_range("no such simulated board");
  return it->second;
}

const Board& Bus::State::boardLocked(BoardId id) const {
  auto it = boards.find(id);
  if (it == boards.end()) throw std::out_of_range("no such simulated board");
  return it->second;
}

// Departed attachments are found too, because detaching only clears a flag and leaves the record
// in the map. Null means that the entry is unknown.
Attachment* Bus::State::attachmentLocked(EntryID id) {
  auto it = attachments.find(id);
  return it == attachments.end() ? nullptr : &it->second;
}

Attachment* Bus::State::liveAttachmentLocked(EntryID id) {
  auto* attachment = attachmentLocked(id);
  // Unknown and departed entries both give null, so one test is enough for callers that need a
  // device still on the bus.
  return attachment != nullptr && attachment->attached ? attachment : nullptr;
}

host::DeviceLocation Bus::State::freeRootPortLocked(UInt8 busNumber) const {
  // Only the first port of each chain counts: a board at {2, 3} sits behind root port 2 and makes
  // that port taken.
  std::set<UInt8> taken;
  for (const auto& [id, board] : boards)
    if (board.pluggedIn && board.location.bus == busNumber && !board.location.ports.empty())
      taken.insert(board.location.ports.front());
  // The lowest gap is used, so with ports 1 and 3 taken the board goes to port 2.
  UInt8 port = 1;
  while (taken.contains(port)) ++port;
  return {busNumber, {port}};
}

BoardId Bus::State::plugLocked(std::unique_ptr<boards::BoardModel> model, UInt8 busNumber,
                               UInt16 address, std::optional<host::DeviceLocation> location,
                               std::string serial) {
  // All checks come before an id is given out or a record made, so a refused plug leaves the bus
  // as it was.
  if (!model) throw std::invalid_argument("a board needs a model");
  if (location) {
    if (location->ports.empty() || location->ports.size() > host::kMaxPortChain)
      throw std::invalid_argument("a location has one to seven ports");
    for (const auto& [id, board] : boards) {
      if (!board.pluggedIn || board.location.bus != location->bus) continue;
      const std::size_t common = std::min(board.location.ports.size(), location->ports.size());
      // Two places clash when one chain is the start of the other, since a port cannot hold a
      // board and also lead on to further ports. {1} clashes with {1, 2}, but {1, 2} and {1, 3}
      // can coexist.
      if (std::equal(location->ports.begin(), location->ports.begin() + common,
                     board.location.ports.begin()))
        throw std::invalid_argument("a board is plugged at " + host::locationName(board.location));
    }
    // An explicit location decides the bus, whatever busNumber the caller passed.
    busNumber = location->bus;
  }
  const host::DeviceLocation placed = location ? *location : freeRootPortLocked(busNumber);
  const BoardId id = nextBoard++;
  Board& board = boards[id];
  board.models.push_back(std::move(model));
  board.busNumber = busNumber;
  board.location = placed;
  board.serial = std::move(serial);
  // This has to come last: attachLocked looks the board up by id and copies its identity, bus,
  // location and serial into the attachment.
  attachLocked(id, address);
  return id;
}

void Bus::State::attachLocked(BoardId id, UInt16 address) {
  Board& board = boardLocked(id);
  // An address other than 0 is taken as given, and does not move the counter for the bus.
  if (address == 0) {
    // The next free address after the last one given on this bus, as a host
    // numbers devices: a board that comes back gets a new one.
    auto& last = lastAddress[board.busNumber];
    for (UInt16 tries = 0; tries < kHighestAddress; ++tries) {
      // Addresses run from 1 to 127 and never reach 0: a new bus goes from 0 to 1, 126 gives 127,
      // and 127 wraps to 1.
      last = static_cast<UInt16>(last % kHighestAddress + 1);
      const bool taken = std::any_of(attachments.begin(), attachments.end(), [&](const auto& a) {
        // Only attached devices on the same bus block an address, so a departed board's address
        // can be given again once the counter comes round to it.
        return a.second.attached && a.second.busNumber == board.busNumber &&
               a.second.address == last;
      });
      if (!taken) break;
    }
    address = last;
  }
  // Every arrival gets an entry of its own, even for the same board. The earlier record stays
  // under its old entry, so references to it do not turn into references to the new device.
  const EntryID entry = nextEntry++;
  attachments.emplace(entry, Attachment{entry, id, board.model().identity(), board.busNumber,
                                        address, board.location, board.serial, true, nullptr, 0});
  board.attachment = entry;
  notifyLocked(NotificationKind::firstMatch, attachments.at(entry));
  changed.notify_all();
}

void Bus::State::detachLocked(EntryID id) {
  auto* attachment = liveAttachmentLocked(id);
  // Detaching twice is harmless. A board unplugged while it is away renumerating is already
  // detached, and no second terminate notification is sent.
  if (attachment == nullptr) return;
  attachment->attached = false;
  attachment->openedBy = nullptr;
  notifyLocked(NotificationKind::terminate, *attachment);
  changed.notify_all();
}

void Bus::State::renumerateIfAskedLocked(BoardId id) {
  Board& board = boardLocked(id);
  if (!board.model().renumerationPending()) return;
  detachLocked(board.attachment);
  // The board stays away for the delay: asked at 1200 ms with a delay of 500 ms, it comes back at
  // 1700 ms. The event keeps the id and not the reference, because the board may be gone by then.
  scheduleLocked(now + renumerationDelay, [id] { state().comeBack(id); });
}

// Runs as a scheduled event and takes the mutex itself, unlike the methods it calls.
void Bus::State::comeBack(BoardId id) {
  std::lock_guard guard(mutex);
  auto it = boards.find(id);
  // The board may have been unplugged during the delay, and then it must not reappear.
  if (it == boards.end() || !it->second.pluggedIn) return;
  Board& board = it->second;
  if (liveAttachmentLocked(board.attachment) != nullptr) return;
  auto next = board.model().renumerate();
  if (!next) return;
  // The new model is added and the earlier ones are kept, which lets Bus::fx2Ram read the raw
  // board's memory after the renumeration.
  board.models.push_back(std::move(next));
  attachLocked(id, 0);
}

}  // namespace sim
