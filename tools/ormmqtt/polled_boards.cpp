// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormmqtt/polled_boards.h"

#include <algorithm>
#include <array>

#include "library/ormlink.h"

namespace ormmqtt {
namespace {

// Keeps a list of boards matched by key and turns raw line and counter reads into edges, totals
// and frequencies. poll() drives it: it rescans when due, reads the connected boards, then copies
// out their views. The write methods act at once between polls, and those that touch lines read
// them back, leaving the edges in writeEdges_ for the next poll. A call answered with
// ORM_NOT_CONNECTED marks the board departed and makes a rescan due. Departed boards stay in the
// list, so their totals survive until they return.
constexpr unsigned kCountersPerBlock = 3;
constexpr std::size_t kNameSize = 32;

std::array<UInt8, 8> imageOf(std::uint64_t value) {
  std::array<UInt8, 8> image{};
  for (std::size_t byte = 0; byte < image.size(); ++byte)
    image[byte] = static_cast<UInt8>(value >> (8 * byte));
  return image;
}

// The inverse of imageOf() for the first `bytes` bytes, which must not exceed 8; higher lines read
// as 0.
std::uint64_t valueOf(const std::array<UInt8, 8>& image, unsigned bytes) {
  std::uint64_t value = 0;
  for (unsigned byte = 0; byte < bytes; ++byte) value |= std::uint64_t{image[byte]} << (8 * byte);
  return value;
}

std::int64_t nanos(std::chrono::nanoseconds d) { return static_cast<std::int64_t>(d.count()); }

}  // namespace

// A configured name matches either the bare location or "serial:" and the serial number; a board
// without a serial can match by location only.
bool PolledBoards::wanted(const BoardView& view) const {
  if (settings_.boards.empty()) return true;
  return std::ranges::any_of(settings_.boards, [&](const std::string& name) {
    return name == view.location || (!view.serial.empty() && name == "serial:" + view.serial);
  });
}

void PolledBoards::discover() {
  lastDiscovery_ = Clock::now();
  rescanDue_ = false;
  const SInt8 found = queryDevices();
  // Device indexes may change between scans, so all are forgotten first. A board still at -1 after
  // the loop was not found and is marked disconnected; a negative result from queryDevices() runs
  // no loop and so disconnects them all.
  for (Board& board : boards_) board.index = -1;
  for (int index = 0; index < std::max<int>(found, 0); ++index) {
    const auto device = static_cast<SInt8>(index);
    // The spare zeroed byte ends the string even when all kNameSize characters are filled.
    std::array<char, kNameSize + 1> name{};
    UInt16 productId = 0;
    UInt8 dioBytes = 0;
    UInt8 blocks = 0;
    if (queryDeviceInfo(device, &productId, kNameSize, name.data(), &dioBytes, &blocks) !=
        ORM_SUCCESS)
      continue;
    BoardView view;
    std::array<char, ORM_LOCATION_SIZE> location{};
    if (queryDeviceLocation(device, location.size(), location.data()) == ORM_SUCCESS)
      view.location = location.data();
    std::array<char, ORM_SERIAL_SIZE> serial{};
    if (queryDeviceSerial(device, serial.size(), serial.data()) == ORM_SUCCESS)
      view.serial = serial.data();
    // The key identifies a board across scans. The location comes first; the serial number serves
    // only when no location could be read.
    view.key = !view.location.empty() ? view.location : "serial:" + view.serial;
    if (view.location.empty() && view.serial.empty()) continue;  // nothing to name it by
    if (!wanted(view)) continue;
    view.model = name.data();
    view.productId = productId;
    // Eight bytes are what the line image and the 64-bit line value can hold.
    view.dioBytes = std::min<unsigned>(dioBytes, 8);
    view.counterBlocks = blocks;
    auto old = std::ranges::find_if(boards_, [&](const Board& b) { return b.view.key == view.key; });
    if (old == boards_.end()) {
      boards_.push_back(Board{});
      // push_back may move the vector's storage, so the iterator is taken afresh.
      old = boards_.end() - 1;
    }
    Board& board = *old;
    // Read before the view is replaced below. A board that was connected all along gets only its
    // new index and keeps its readings and sequence numbers.
    const bool arrived = !board.view.connected;
    board.index = index;
    if (arrived) {
      // Back (or new): as it is at power-up, as far as the bridge knows.
      board.view = view;
      board.view.connected = true;
      // The first read after an arrival only sets the base, so it reports no edges.
      board.linesRead = false;
      board.lineSeq.assign(view.lineCount(), 0);
      // The old counters are set aside because only their totals carry over; mode, load and the
      // raw base start anew.
      std::vector<Counter> kept = std::move(board.counters);
      board.counters.clear();
      for (unsigned block = 0; block < view.counterBlocks; ++block)
        for (unsigned c = 0; c < kCountersPerBlock; ++c) {
          const CounterId id{block, c};
          if (!settings_.counters.all &&
              std::ranges::find(settings_.counters.listed, id) == settings_.counters.listed.end())
            continue;
          Counter counter;
          counter.reading.id = id;
          // The total goes on across a departure: a sensor's total only rises.
          for (const Counter& before : kept)
            if (before.reading.id == id) counter.reading.total = before.reading.total;
          board.counters.push_back(counter);
        }
    }
  }
  for (Board& board : boards_)
    if (board.index < 0 && board.view.connected) board.view.connected = false;
}

// The entry stays in boards_, so poll() can go on looping over it; the rescan waits for the next
// poll.
void PolledBoards::departed(Board& board) {
  board.view.connected = false;
  board.index = -1;
  rescanDue_ = true;
}

// Compares the lines with the last successful read and reports the net change, so a line that
// toggled twice in between yields no edge. Other failures than a departure keep the old value, and
// the next good read is compared with that.
void PolledBoards::readLines(Board& board, Clock::time_point now, std::vector<Edge>* edges) {
  if (board.view.dioBytes == 0) return;
  std::array<UInt8, 8> image{};
  const SInt8 status = DIO_ReadAll(static_cast<SInt8>(board.index), image.data());
  if (status == ORM_NOT_CONNECTED) {
    departed(board);
    return;
  }
  if (status != ORM_SUCCESS) return;
  const std::uint64_t value = valueOf(image, board.view.dioBytes);
  const std::uint64_t changed = board.linesRead ? value ^ board.view.lines : 0;
  board.view.lines = value;
  board.linesRead = true;
  if (changed == 0 || edges == nullptr) return;
  // The time since the last poll, within which the change happened; 0 before the first poll has
  // finished.
  const auto gap = lastPoll_ == Clock::time_point{} ? std::chrono::nanoseconds(0) : now - lastPoll_;
  const auto utc = std::chrono::system_clock::now().time_since_epoch();
  for (unsigned line = 0; line < board.view.lineCount(); ++line) {
    if (((changed >> line) & 1U) == 0) continue;
    Edge edge;
    edge.key = board.view.key;
    edge.line = line;
    edge.rising = ((value >> line) & 1U) != 0;
    edge.seq = ++seq_;
    edge.lineSeq = ++board.lineSeq[line];
    edge.monoNs = nanos(now.time_since_epoch());
    edge.utcNs = nanos(utc);
    edge.gapNs = nanos(gap);
    // With an interval of 50 ms, an edge is late when the gap exceeds 75 ms.
    edge.late = gap > settings_.interval * 3 / 2;
    edges->push_back(std::move(edge));
  }
}

void PolledBoards::readCounter(Board& board, Counter& counter, Clock::time_point now) {
  UInt16 raw = 0;
  const SInt8 status = CTR_8254Read(static_cast<SInt8>(board.index),
                                    static_cast<UInt8>(counter.reading.id.block),
                                    static_cast<UInt8>(counter.reading.id.counter), &raw);
  if (status == ORM_NOT_CONNECTED) {
    departed(board);
    return;
  }
  if (status != ORM_SUCCESS) return;
  CounterReading& reading = counter.reading;
  if (counter.read) {
    // The 8254 counts down; modes 2 and 3 reload from the loaded value.
    const bool reloads = counter.mode && (*counter.mode == 2 || *counter.mode == 3) && counter.load;
    // Without a known reload value the count wraps at 65536; a load of 0 also means 65536 on the
    // 8254.
    const std::uint32_t period = reloads && *counter.load != 0 ? *counter.load : 0x10000;
    // A higher reading than before means one wrap. From 10 to 990 with a load of 1000 the step is
    // 10 + (1000 - 990) = 20.
    const std::uint32_t step =
        raw <= reading.raw ? reading.raw - raw : reading.raw + (period - raw);
    reading.total += step;
    // Whole extra rounds between two reads cannot be seen, so a step of half a period or more is
    // flagged as doubtful.
    reading.ambiguous = step >= period / 2;
  } else {
    // The first read counts nothing: it sets the raw base and opens the gate at the current total.
    counter.gateStart = now;
    counter.gateTotal = reading.total;
  }
  reading.raw = raw;
  counter.read = true;
  const auto elapsed = now - counter.gateStart;
  if (elapsed >= settings_.gate) {
    // Divides by the time really elapsed, not the nominal gate: 500 counts in 1.25 s give 400 Hz.
    // Until the gate is full the previous frequency stands.
    reading.frequency = static_cast<double>(reading.total - counter.gateTotal) /
                        std::chrono::duration<double>(elapsed).count();
    counter.gateStart = now;
    counter.gateTotal = reading.total;
  }
}

void PolledBoards::poll(std::vector<BoardView>& boards, std::vector<Edge>& edges) {
  const auto now = Clock::now();
  if (rescanDue_ || now - lastDiscovery_ >= settings_.rescan) discover();
  // Edges from writes come first, as they were seen before this poll's reads. The clear() puts the
  // moved-from vector into a known empty state.
  edges = std::move(writeEdges_);
  writeEdges_.clear();
  for (Board& board : boards_) {
    if (!board.view.connected || board.index < 0) continue;
    readLines(board, now, &edges);
    for (Counter& counter : board.counters) {
      // An earlier read in this pass may have found the board gone, and its index is then -1.
      if (!board.view.connected) break;
      readCounter(board, counter, now);
    }
  }
  // Set after the reads, since readLines() measures its gap from the previous poll.
  lastPoll_ = now;
  boards.clear();
  for (Board& board : boards_) {
    board.view.counters.clear();
    for (const Counter& counter : board.counters) board.view.counters.push_back(counter.reading);
    boards.push_back(board.view);
  }
}

// The pointer goes into boards_ and holds only until a discover() adds a board, so callers use it
// within one call.
PolledBoards::Board* PolledBoards::connectedBoard(const std::string& key) {
  auto found = std::ranges::find_if(boards_, [&](const Board& b) { return b.view.key == key; });
  if (found == boards_.end() || !found->view.connected || found->index < 0) return nullptr;
  return &*found;
}

// Marks a departure as well as building the error text, so a failed write also brings on a rescan.
WriteResult PolledBoards::failure(Board& board, int status, const std::string& what) {
  if (status == ORM_NOT_CONNECTED) departed(board);
  return what + ": " + ormStatusText(status);
}

WriteResult PolledBoards::setLine(const std::string& key, unsigned line, bool high) {
  Board* board = connectedBoard(key);
  if (board == nullptr) return "The board has left the bus.";
  bool value = high;
  if (const SInt8 status = DIO_Write1(static_cast<SInt8>(board->index), static_cast<UInt8>(line),
                                      &value);
      status != ORM_SUCCESS)
    return failure(*board, status, "Setting line " + std::to_string(line));
  // The read-back updates view.lines, so the next poll does not report the same change again. Its
  // own failure does not alter the result: the write has succeeded.
  readLines(*board, Clock::now(), &writeEdges_);
  return std::nullopt;
}

WriteResult PolledBoards::setLines(const std::string& key, std::uint64_t value) {
  Board* board = connectedBoard(key);
  if (board == nullptr) return "The board has left the bus.";
  auto image = imageOf(value);
  if (const SInt8 status = DIO_WriteAll(static_cast<SInt8>(board->index), image.data());
      status != ORM_SUCCESS)
    return failure(*board, status, "Setting the lines");
  readLines(*board, Clock::now(), &writeEdges_);
  return std::nullopt;
}

WriteResult PolledBoards::configure(const std::string& key, const LineConfig& config) {
  Board* board = connectedBoard(key);
  if (board == nullptr) return "The board has left the bus.";
  auto image = imageOf(config.lines);
  if (const SInt8 status = dioConfig(static_cast<SInt8>(board->index), config.tristate,
                                     static_cast<UInt8>(config.outputs), image.data());
      status != ORM_SUCCESS)
    return failure(*board, status, "Configuring the lines");
  // In tristate no line is driven, so the view shows no outputs whatever was asked for.
  board->view.outputs = config.tristate ? 0 : config.outputs;
  board->view.tristate = config.tristate;
  readLines(*board, Clock::now(), &writeEdges_);
  return std::nullopt;
}

WriteResult PolledBoards::setCounter(const std::string& key, CounterId id, unsigned mode,
                                     std::optional<std::uint16_t> load) {
  Board* board = connectedBoard(key);
  if (board == nullptr) return "The board has left the bus.";
  const auto index = static_cast<SInt8>(board->index);
  const auto block = static_cast<UInt8>(id.block);
  const auto counter = static_cast<UInt8>(id.counter);
  // Without a load value only the mode is set, and the load remembered from before stays in use
  // for the wrap period.
  const SInt8 status = load ? CTR_8254ModeLoad(index, block, counter, static_cast<UInt8>(mode), *load)
                            : CTR_8254Mode(index, block, counter, static_cast<UInt8>(mode));
  if (status != ORM_SUCCESS) return failure(*board, status, "Setting the counter");
  for (Counter& watched : board->counters) {
    if (!(watched.reading.id == id)) continue;
    watched.mode = mode;
    if (load) watched.load = *load;
    // Counting starts again from the loaded value: the next read is a new base.
    watched.read = false;
  }
  return std::nullopt;
}

}  // namespace ormmqtt
