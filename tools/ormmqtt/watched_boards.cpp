// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormmqtt/watched_boards.h"

#include <algorithm>
#include <array>
#include <iostream>

#include "library/ormlink.h"
#include "tools/common/board_identity.h"

namespace ormmqtt {
namespace {

// Keeps a list of boards, turns the events of one watch per board into current line and counter
// readings, and carries out writes on those boards. poll drives it: discover matches the library's
// table to boards_ by key and opens missing watches, take drains each watch through apply, and the
// views are copied out. The write methods go through connectedBoard for a valid table index, then
// read the lines back or restart the watch. boards_, pending_ and rescanDue_ are shared by both
// paths without a lock, so calls must not overlap.
constexpr unsigned kCountersPerBlock = 3;
constexpr std::size_t kNameSize = 32;
constexpr UInt32 kReadBatch = 64;

std::array<UInt8, 8> imageOf(std::uint64_t value) {
  std::array<UInt8, 8> image{};
  for (std::size_t byte = 0; byte < image.size(); ++byte)
    image[byte] = static_cast<UInt8>(value >> (8 * byte));
  return image;
}

// Inverse of imageOf for the first `bytes` bytes, which must not exceed 8. Each byte is widened
// before the shift, because a shift of 32 or more would overflow an int.
std::uint64_t valueOf(const std::array<UInt8, 8>& image, unsigned bytes) {
  std::uint64_t value = 0;
  for (unsigned byte = 0; byte < bytes; ++byte) value |= std::uint64_t{image[byte]} << (8 * byte);
  return value;
}

// A mask of the low `bits` bits: 24 gives 0xFFFFFF. 64 needs its own case, since shifting a 64-bit
// value by 64 is undefined.
std::uint64_t widest(unsigned bits) {
  return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
}

// The engine counts modes 0, 2, 3 (an even load) and 4; the others hold.
bool countable(unsigned mode, std::uint32_t load) {
  if (mode == 1 || mode > 4) return false;
  // Mode 3 with load 5 is refused and with load 6 accepted. Load 0 passes as even, which fits the
  // 65536 it stands for.
  return !(mode == 3 && load % 2 != 0);
}

}  // namespace

WatchedBoards::~WatchedBoards() = default;

// A board with both a location and a serial number can be chosen by either, although its key is
// then the location. Names must match exactly.
bool WatchedBoards::wanted(const BoardView& view) const {
  if (settings_.boards.empty()) return true;
  return std::ranges::any_of(settings_.boards, [&](const std::string& name) {
    return name == view.location || (!view.serial.empty() && name == "serial:" + view.serial);
  });
}

// Boards without a watch are skipped. Opening a watch again replaces the old one, so a list
// fetched before a poll or a write may be out of date after it.
std::vector<int> WatchedBoards::descriptors() const {
  std::vector<int> fds;
  for (const Board& board : boards_)
    if (board.watch) fds.push_back(ormWatchFd(board.watch.get()));
  return fds;
}

// Replaces the board's watch with one built from its present counters, modes and loads. On failure
// the board is left without a watch, and the next discover tries again.
void WatchedBoards::openWatch(Board& board) {
  board.watch.reset();
  std::vector<OrmWatchCounter> counters;
  for (Counter& counter : board.counters) {
    // A new watch counts from its own start, so the total so far becomes the base: with 1000
    // reached, an event total of 5 reads as 1005.
    counter.offset = counter.reading.total;
    // A gate must not span two watches, since its first event would carry the old watch's total.
    counter.gateOpen = false;
    counter.counted = countable(counter.mode, counter.load);
    // Left out of the new watch, but its offset is already kept, so the total goes on if a later
    // mode can be counted.
    if (!counter.counted) continue;
    OrmWatchCounter watched{};
    watched.block = static_cast<UInt8>(counter.reading.id.block);
    watched.counter = static_cast<UInt8>(counter.reading.id.counter);
    watched.mode = static_cast<UInt8>(counter.mode);
    watched.load = counter.load;
    counters.push_back(watched);
  }
  OrmWatchConfig config;
  ormWatchConfigInit(&config);
  config.queue_size = settings_.queue;
  config.interval_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(settings_.interval).count();
  // The location comes first, as in view.key. discover admits no board that lacks both names.
  if (!board.view.location.empty())
    config.location = board.view.location.c_str();
  else
    config.serial = board.view.serial.c_str();
  config.lines = widest(board.view.lineCount());
  config.counters = counters.empty() ? nullptr : counters.data();
  config.counter_count = static_cast<UInt32>(counters.size());
  if (config.lines == 0 && counters.empty()) return;  // nothing on it to watch
  OrmWatch* watch = nullptr;
  const SInt8 status = ormWatchOpen(&config, &watch);
  if (status != ORM_SUCCESS) {
    // discover retries a refused board on every pass, so the message is held back until a watch
    // has opened in between.
    if (!board.refusedSaid)
      std::cerr << "ormmqtt: board " << board.view.key
                << " cannot be watched: " << ormStatusText(status) << std::endl;
    board.refusedSaid = true;
    return;
  }
  board.refusedSaid = false;
  board.watch.reset(watch);
}

// Refreshes the table indexes and adds boards not seen before. Boards no longer found stay in
// boards_ with index -1, keeping their readings and watch. The time is noted first, so a failed
// look also waits out the rescan interval unless another is asked for.
void WatchedBoards::discover() {
  lastDiscovery_ = Clock::now();
  rescanDue_ = false;
  const SInt8 found = queryDevices();
  // Old indexes are void once the table has been read again. A negative result from queryDevices
  // runs the loop zero times and leaves every board at -1.
  for (Board& board : boards_) board.index = -1;
  for (int index = 0; index < std::max<int>(found, 0); ++index) {
    const auto device = static_cast<SInt8>(index);
    // One byte more than the size passed on, and zero-filled, so a name of 32 characters still
    // ends in a null.
    std::array<char, kNameSize + 1> name{};
    UInt16 productId = 0;
    UInt8 dioBytes = 0;
    UInt8 blocks = 0;
    if (queryDeviceInfo(device, &productId, kNameSize, name.data(), &dioBytes, &blocks) !=
        ORM_SUCCESS)
      continue;
    BoardView view;
    view.location = tools::boardLocation(device);
    view.serial = tools::boardSerial(device);
    if (view.location.empty() && view.serial.empty()) continue;  // nothing to name it by
    view.key = !view.location.empty() ? view.location : "serial:" + view.serial;
    if (!wanted(view)) continue;
    // A known board keeps its view, counters and totals; just its index is renewed. One named by
    // location that turns up at another location has another key and becomes a new entry.
    auto old =
        std::ranges::find_if(boards_, [&](const Board& b) { return b.view.key == view.key; });
    if (old == boards_.end()) {
      Board board;
      board.view = view;
      board.view.model = name.data();
      board.view.productId = productId;
      // Capped at 8 because the line images have eight bytes and view.lines has 64 bits.
      board.view.dioBytes = std::min<unsigned>(dioBytes, 8);
      board.view.counterBlocks = blocks;
      // Two blocks give six candidates, 0/0 to 1/2, less those the settings do not list.
      for (unsigned block = 0; block < blocks; ++block)
        for (unsigned c = 0; c < kCountersPerBlock; ++c) {
          const CounterId id{block, c};
          if (!settings_.counters.all &&
              std::ranges::find(settings_.counters.listed, id) == settings_.counters.listed.end())
            continue;
          Counter counter;
          counter.reading.id = id;
          board.counters.push_back(counter);
        }
      boards_.push_back(std::move(board));
      // push_back may move the whole vector, so the iterator is taken again.
      old = boards_.end() - 1;
    }
    old->index = index;
    if (!old->watch) openWatch(*old);
  }
}

// Folds one event into the board's view and counters. Events must come in queue order, because
// edges change the lines left by earlier events and gates compare successive totals.
void WatchedBoards::apply(Board& board, const OrmEvent& event, std::vector<Edge>& edges) {
  BoardView& view = board.view;
  // Null for a counter that is not kept here; its events then change no reading.
  const auto counterOf = [&](const OrmEvent& e) -> Counter* {
    for (Counter& counter : board.counters)
      if (counter.reading.id.block == e.block && counter.reading.id.counter == e.counter)
        return &counter;
    return nullptr;
  };
  switch (event.kind) {
    case ORM_EVENT_STATE:
      view.connected = true;
      if (event.source == ORM_SOURCE_LINES) {
        // Replaces just the masked lines: 1100 with mask 0011 and new value 0001 becomes 1101.
        view.lines = (view.lines & ~event.lines_mask) | (event.lines & event.lines_mask);
      } else if (Counter* counter = counterOf(event)) {
        counter->reading.raw = event.raw;
        counter->reading.total = counter->offset + event.total;
        counter->gateStart = event;
        counter->gateOpen = true;
        counter->lastChange = Clock::now();
      }
      break;
    case ORM_EVENT_EDGE: {
      // The one must be 64 bits wide, or lines from 32 up could not be shifted to.
      const std::uint64_t bit = std::uint64_t{1} << event.line;
      view.lines = event.rising != 0 ? view.lines | bit : view.lines & ~bit;
      Edge edge;
      edge.key = view.key;
      edge.line = event.line;
      edge.rising = event.rising != 0;
      edge.seq = event.seq;
      edge.lineSeq = event.line_seq;
      edge.monoNs = event.t_mono_ns;
      edge.utcNs = event.t_utc_ns;
      edge.gapNs = event.gap_ns;
      edge.late = event.late != 0;
      edges.push_back(std::move(edge));
      break;
    }
    case ORM_EVENT_COUNTER:
      if (Counter* counter = counterOf(event)) {
        counter->reading.raw = event.raw;
        counter->reading.total = counter->offset + event.total;
        counter->reading.ambiguous = event.ambiguous != 0;
        counter->lastChange = Clock::now();
        if (!counter->gateOpen) {
          counter->gateStart = event;
          // With a gate of 1000 ms opened at 0 s, an event at 0.4 s updates the total alone; one
          // at 1.1 s yields the frequency over 1.1 s and opens the next gate.
          counter->gateOpen = true;
        } else if (event.t_mono_ns - counter->gateStart.t_mono_ns >=
                   std::chrono::duration_cast<std::chrono::nanoseconds>(settings_.gate).count()) {
          OrmMeasurement measured{};
          if (ormFrequencyFromEvents(&counter->gateStart, &event, &measured) == ORM_SUCCESS)
            counter->reading.frequency = measured.value;
          // The gate moves on even when no frequency could be worked out; the former value then
          // stays.
          counter->gateStart = event;
        }
      }
      break;
    case ORM_EVENT_DEPARTED:
      view.connected = false;
      board.index = -1;
      break;
    case ORM_EVENT_ARRIVED:
      // Back as at power-up, as far as the bridge knows; its index is new.
      view.connected = true;
      view.outputs = 0;
      view.tristate = false;
      // The watch tells that the board is back but not its table index, so the next poll must run
      // discover.
      rescanDue_ = true;
      break;
    case ORM_EVENT_LOST:
      board.lost += event.lost;
      std::cerr << "ormmqtt: board " << view.key << ": " << event.lost
                << " events dropped (the watch's queue was full)" << std::endl;
      break;
    default:
      break;
  }
}

// Empties the watch's queue, then sets quiet counters to 0: with a gate of 1000 ms, after 2 s
// without a change. `now` may be earlier than a lastChange set during this take; the difference is
// then negative and the frequency stays.
void WatchedBoards::take(Board& board, std::vector<Edge>& edges, Clock::time_point now) {
  if (!board.watch) return;
  std::array<OrmEvent, kReadBatch> events{};
  while (true) {
    UInt32 count = 0;
    if (ormWatchRead(board.watch.get(), events.data(), kReadBatch, sizeof(OrmEvent), 0, &count) !=
            ORM_SUCCESS ||
        count == 0)
      break;
    for (UInt32 i = 0; i < count; ++i) apply(board, events[i], edges);
    // A short batch means the queue is drained: 150 events come as 64, 64 and 22. After exactly
    // 64, one more read finds none.
    if (count < kReadBatch) break;
  }
  // A counter that no longer changes counts nothing.
  for (Counter& counter : board.counters)
    if (counter.counted && now - counter.lastChange >= 2 * settings_.gate)
      counter.reading.frequency = 0;
}

// discover runs first, so that a watch it opens is already read in this poll. Boards that are away
// are reported too, with their last readings.
void WatchedBoards::poll(std::vector<BoardView>& boards, std::vector<Edge>& edges) {
  const auto now = Clock::now();
  if (rescanDue_ || now - lastDiscovery_ >= settings_.rescan) discover();
  // Edges set aside by setCounter are older than anything still queued, so they lead. A moved-from
  // vector has no guaranteed content, hence the clear.
  edges = std::move(pending_);
  pending_.clear();
  for (Board& board : boards_) take(board, edges, now);
  boards.clear();
  for (Board& board : boards_) {
    board.view.counters.clear();
    for (const Counter& counter : board.counters) board.view.counters.push_back(counter.reading);
    boards.push_back(board.view);
  }
}

WatchedBoards::Board* WatchedBoards::connectedBoard(const std::string& key) {
  auto found = std::ranges::find_if(boards_, [&](const Board& b) { return b.view.key == key; });
  if (found == boards_.end() || !found->view.connected) return nullptr;
  if (found->index < 0) discover();  // back, and not yet in the table
  if (found->index < 0) return nullptr;
  return &*found;
}

void WatchedBoards::readBack(Board& board) {
  // The state that acknowledges a write: read now, not at the watch's next
  // poll (the watch reports the edges themselves).
  std::array<UInt8, 8> image{};
  // A failed read leaves the lines as they were and does not turn the finished write into a
  // failure.
  if (board.view.dioBytes != 0 &&
      DIO_ReadAll(static_cast<SInt8>(board.index), image.data()) == ORM_SUCCESS)
    board.view.lines = valueOf(image, board.view.dioBytes);
}

// Builds the text a write method returns; std::nullopt stands for success there.
WriteResult WatchedBoards::failure(Board& board, int status, const std::string& what) {
  // Dropping the index keeps it from being used for another board. view.connected is left to the
  // watch's events.
  if (status == ORM_NOT_CONNECTED) {
    board.index = -1;
    rescanDue_ = true;
  }
  return what + ": " + ormStatusText(status);
}

WriteResult WatchedBoards::setLine(const std::string& key, unsigned line, bool high) {
  Board* board = connectedBoard(key);
  if (board == nullptr) return "The board has left the bus.";
  bool value = high;
  if (const SInt8 status =
          DIO_Write1(static_cast<SInt8>(board->index), static_cast<UInt8>(line), &value);
      status != ORM_SUCCESS)
    return failure(*board, status, "Setting line " + std::to_string(line));
  readBack(*board);
  return std::nullopt;
}

WriteResult WatchedBoards::setLines(const std::string& key, std::uint64_t value) {
  Board* board = connectedBoard(key);
  if (board == nullptr) return "The board has left the bus.";
  auto image = imageOf(value);
  if (const SInt8 status = DIO_WriteAll(static_cast<SInt8>(board->index), image.data());
      status != ORM_SUCCESS)
    return failure(*board, status, "Setting the lines");
  readBack(*board);
  return std::nullopt;
}

WriteResult WatchedBoards::configure(const std::string& key, const LineConfig& config) {
  Board* board = connectedBoard(key);
  if (board == nullptr) return "The board has left the bus.";
  auto image = imageOf(config.lines);
  if (const SInt8 status = dioConfig(static_cast<SInt8>(board->index), config.tristate,
                                     static_cast<UInt8>(config.outputs), image.data());
      status != ORM_SUCCESS)
    return failure(*board, status, "Configuring the lines");
  // Recorded once the board has accepted the configuration. In tristate no byte drives its lines,
  // so outputs is 0.
  board->view.outputs = config.tristate ? 0 : config.outputs;
  board->view.tristate = config.tristate;
  readBack(*board);
  return std::nullopt;
}

WriteResult WatchedBoards::setCounter(const std::string& key, CounterId id, unsigned mode,
                                      std::optional<std::uint16_t> load) {
  Board* board = connectedBoard(key);
  if (board == nullptr) return "The board has left the bus.";
  const auto index = static_cast<SInt8>(board->index);
  const auto block = static_cast<UInt8>(id.block);
  const auto counter = static_cast<UInt8>(id.counter);
  // Without a load just the mode is sent, and the load last recorded here stays in use for the
  // watch.
  const SInt8 status =
      load ? CTR_8254ModeLoad(index, block, counter, static_cast<UInt8>(mode), *load)
           : CTR_8254Mode(index, block, counter, static_cast<UInt8>(mode));
  if (status != ORM_SUCCESS) return failure(*board, status, "Setting the counter");
  bool watched = false;
  for (Counter& c : board->counters) {
    if (!(c.reading.id == id)) continue;
    c.mode = mode;
    if (load) c.load = *load;
    watched = true;
  }
  // The watch counts by the mode and load: it starts again with the new ones,
  // every total going on from where it was.
  if (watched) {
    // Taken before openWatch closes the old watch, or its queued events would be lost. If the last
    // poll saw 900 and the queue goes up to 950, the new offset is 950. The edges wait in pending_
    // for the next poll.
    take(*board, pending_, Clock::now());
    openWatch(*board);
  }
  return std::nullopt;
}

}  // namespace ormmqtt
