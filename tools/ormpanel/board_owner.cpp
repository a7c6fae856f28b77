// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormpanel/board_owner.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

#include "common/board_models.h"
#include "library/ormlink.h"
#include "tools/common/board_identity.h"
#include "tools/common/line_image.h"
#include "tools/common/numbers.h"
#include "tools/ormpanel/board_json.h"
#include "tools/ormpanel/board_names.h"
#include "tools/ormpanel/preset_state.h"
#include "tools/recording/event_text.h"
#include "tools/recording/output.h"
#include "tools/recording/writer.h"

namespace ormpanel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kNameSize = 32;
constexpr unsigned kCountersPerBlock = 3;

using tools::widest;

constexpr UInt32 kWatchQueue = 4096;  // events a board's watch holds between takes
constexpr std::size_t kTakeAtOnce = 64;

double seconds(std::int64_t utcNs) {
  return static_cast<double>(utcNs / 1000) / 1e6;
}

// True when the watch can total the counter as this panel set it, by the
// engine's rule: modes 0 and 4 whatever the load; mode 2 from a known load of
// 2 or more, mode 3 from a known even load of 4 or more (0 stands for 65536).
bool countableAsSet(const CounterState& counter) {
  if (!counter.mode) return false;
  if (*counter.mode == 0 || *counter.mode == 4) return true;
  if (!counter.load) return false;  // set without a load: the chip's is not known
  const unsigned load = *counter.load == 0 ? 65536 : *counter.load;
  if (*counter.mode == 2) return load >= 2;
  return *counter.mode == 3 && load >= 4 && load % 2 == 0;
}

// The polls of a watch that read the board (all but the failed ones). The
// engine counts a failed poll before the poll itself and queues a poll's
// events before counting it, and its statistics read the polls before the
// failures; so two looks give a count no smaller than the reads done when
// they began (the failures from the first, the polls from the second), and
// one look a count no larger than the reads whose events are queued.
OrmWatchStats statsOf(const OrmWatch* watch) {
  OrmWatchStats stats{};
  stats.size = sizeof stats;
  ormWatchGetStats(watch, &stats);
  return stats;
}

// One look: no more than the reads whose events are queued.
std::uint64_t goodPolls(const OrmWatchStats& look) {
  return look.polls - std::min(look.failed_polls, look.polls);
}

// Two looks: no fewer than the reads done when it began.
std::uint64_t goodPollsNoFewer(const OrmWatch* watch) {
  const OrmWatchStats first = statsOf(watch);
  const OrmWatchStats second = statsOf(watch);
  return second.polls - std::min(first.failed_polls, second.polls);
}

// The board, time and sequence fields of an event the watch queued.
nlohmann::json watchFields(const BoardState& state, const OrmEvent& event) {
  return {{"board", state.name},
          {"key", state.key},
          {"seq", event.seq},
          {"t_mono_ns", event.t_mono_ns},
          {"t_utc", recording::utcNanos(event.t_utc_ns)},
          {"time", seconds(event.t_utc_ns)},
          {"gap_ns", event.gap_ns},
          {"late", event.late != 0}};
}

// The most DIO bytes any model has: every line image the library fills is
// this long, and the panel holds a board's lines in one 64-bit number.
constexpr std::size_t kMaxDioBytes =
    std::ranges::max_element(models::kModels, {}, &models::ModelRow::dioBytes)->dioBytes;
static_assert(kMaxDioBytes <= sizeof(std::uint64_t),
              "a model has more lines than the panel's 64-bit line values hold");
using LineImage = std::array<UInt8, kMaxDioBytes>;

LineImage imageOf(std::uint64_t value) {
  LineImage image{};
  tools::toLineImage(value, image);
  return image;
}

std::uint64_t valueOf(const LineImage& image, unsigned bytes) {
  return tools::fromLineImage(std::span(image).first(std::min<std::size_t>(bytes, image.size())));
}

CounterState& watch(BoardState& board, unsigned block, unsigned counter) {
  auto found = std::ranges::find_if(board.counters, [&](const CounterState& c) {
    return c.block == block && c.counter == counter;
  });
  if (found != board.counters.end()) return *found;
  CounterState added;
  added.block = block;
  added.counter = counter;
  const auto place =
      std::ranges::upper_bound(board.counters, added, [](const auto& a, const auto& b) {
        return a.block != b.block ? a.block < b.block : a.counter < b.counter;
      });
  return *board.counters.insert(place, added);
}

// A board's line configuration and counters as they are at power-up.
void forgetSettings(BoardState& board) {
  board.outputs = 0;
  board.tristate = false;
  board.configured = false;
  for (CounterState& counter : board.counters) {
    counter.mode.reset();
    counter.load.reset();
    counter.read = false;
  }
}

}  // namespace

BoardOwner::BoardOwner(const OwnerSettings& settings, EventHub& events, Metrics& metrics)
    : settings_(settings),
      events_(events),
      metrics_(metrics),
      snapshot_(std::make_shared<const Snapshot>()),
      commands_(settings.commandWaits),
      thread_([this](std::stop_token stop) { run(stop); }) {}

BoardOwner::~BoardOwner() {
  thread_.request_stop();
}

std::shared_ptr<const Snapshot> BoardOwner::snapshot() const {
  std::lock_guard lock(snapshotMutex_);
  return snapshot_;
}

Outcome BoardOwner::call(std::function<Outcome()> command) {
  // The snapshot shows what the command did before its caller hears back:
  // a read that follows the answer never sees the board as it was before.
  return commands_.submit([this, command = std::move(command)] {
    // What the watches saw before the command is taken first, so that the
    // stream keeps the order of what happened (a poll still running may yet
    // queue a change it read before the command: the read-back's hold keeps
    // that from being shown as the lines after it).
    for (Board& board : boards_)
      if (board.watch) takeEvents(board);
    Outcome outcome = command();
    publish();
    return outcome;
  });
}

void BoardOwner::run(std::stop_token stop) {
  auto due = Clock::now();
  std::vector<int> watches;
  while (!stop.stop_requested()) {
    // The watches' descriptors are readable while events wait: what a watch
    // saw is taken as soon as it is queued, not at the next interval.
    watches.clear();
    for (const Board& board : boards_)
      if (board.watch) watches.push_back(ormWatchFd(board.watch.get()));
    commands_.waitForWork(stop, due, watches);
    if (stop.stop_requested()) break;
    commands_.runQueued();
    const auto now = Clock::now();
    if (now < due) {
      for (Board& board : boards_)
        if (board.watch) takeEvents(board);
      publish();
      continue;
    }
    const auto started = now;
    poll();
    metrics_.pollTime.observe(Clock::now() - started);
    publish();
    if (!firstPoll_.exchange(true)) firstPoll_.notify_all();
    due += settings_.interval;
    if (due < Clock::now()) due = Clock::now() + settings_.interval;  // behind: skip, not race
  }
}

void BoardOwner::discover() {
  lastDiscovery_ = Clock::now();
  rescanDue_ = false;
  const SInt8 found = queryDevices();
  if (found < 0) return discoveryFailed(found);
  if (!discoveryError_.empty()) {
    discoveryError_.clear();
    events_.publish(formatEvent(
        "discovery", nlohmann::json{{"error", nullptr}, {"time", wallSeconds()}}.dump()));
  }
  const int count = found;
  std::map<std::string, unsigned> modelOrdinal;
  std::vector<Board> seen;
  for (int index = 0; index < count; ++index) {
    const auto device = static_cast<SInt8>(index);
    BoardState state;
    std::array<char, kNameSize + 1> name{};
    UInt16 productId = 0;
    UInt8 dioBytes = 0;
    UInt8 blocks = 0;
    if (queryDeviceInfo(device, &productId, kNameSize, name.data(), &dioBytes, &blocks) !=
        ORM_SUCCESS)
      continue;
    state.index = index;
    state.model = name.data();
    state.productId = productId;
    state.dioBytes = dioBytes;
    state.counterBlocks = blocks;
    state.location = tools::boardLocation(device);
    state.serial = tools::boardSerial(device);
    if (!state.location.empty()) {
      state.key = state.location;
      state.name = state.location;
    } else if (!state.serial.empty()) {
      state.key = "serial:" + state.serial;
      state.name = state.key;
    } else {
      state.key = state.model + "#" + std::to_string(modelOrdinal[state.model]++);
      state.name = std::to_string(index);
    }
    state.connected = true;
    seen.emplace_back().state = std::move(state);
  }

  std::vector<Board> next;
  for (Board& board : seen) {
    auto old = std::ranges::find_if(boards_,
                                    [&](const Board& b) { return b.state.key == board.state.key; });
    const bool arrived = old == boards_.end() || !old->state.connected;
    bool moved = false;
    if (old != boards_.end()) {
      moved = old->state.index != board.state.index || old->state.name != board.state.name;
      // The same board: keep what the panel knows of it, under its new index.
      Board kept = std::move(*old);
      kept.state.index = board.state.index;
      kept.state.name = board.state.name;
      kept.state.connected = true;
      if (arrived) {
        forgetSettings(kept.state);
        kept.state.error.clear();
      }
      board = std::move(kept);
      boards_.erase(old);
    }
    if (arrived) board.watch.reset();
    next.push_back(std::move(board));
    // A board whose index changed is announced too: its card shows the index.
    if (arrived || moved) boardEvent(next.back());
  }
  // Boards not found again stay, greyed out, until they come back.
  for (Board& gone : boards_) {
    const bool wasConnected = gone.state.connected;
    gone.state.connected = false;
    gone.state.index.reset();
    gone.watch.reset();
    next.push_back(std::move(gone));
    if (wasConnected) boardEvent(next.back());
  }
  boards_ = std::move(next);
  // A board found (again) is watched from now: its initial state comes as
  // the watch's first events.
  for (Board& board : boards_)
    if (board.state.connected && !board.watch) openWatch(board);
}

void BoardOwner::openWatch(Board& board, std::optional<CounterPlace> settling) {
  board.watch.reset();
  board.gates.clear();
  board.heldUntilPoll.reset();  // a new watch's first read comes after every write
  BoardState& state = board.state;
  OrmWatchConfig config;
  ormWatchConfigInit(&config);
  if (!state.location.empty()) {
    config.location = state.location.c_str();
  } else if (!state.serial.empty()) {
    config.serial = state.serial.c_str();
  } else {
    state.error = "Watching the board: it has neither a location nor a serial number.";
    return;
  }
  config.interval_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(settings_.interval).count();
  config.queue_size = kWatchQueue;
  config.lines = state.dioBytes != 0 ? widest(state.lineCount()) : 0;
  std::vector<OrmWatchCounter> counters;
  for (CounterState& counter : state.counters) {
    OrmWatchCounter watched{};
    watched.block = static_cast<UInt8>(counter.block);
    watched.counter = static_cast<UInt8>(counter.counter);
    // A counter whose mode the panel did not set, or one the engine cannot
    // count, is watched for its count alone: as in mode 0, whose total is
    // not shown (a counter the engine would refuse would stop the board's
    // whole watch).
    const bool countable = countableAsSet(counter);
    if (countable) {
      watched.mode = static_cast<UInt8>(*counter.mode);
      watched.load = counter.load.value_or(0);
    }
    counter.total = countable ? std::optional<std::uint64_t>(0) : std::nullopt;
    const bool settle =
        settling && settling->block == counter.block && settling->counter == counter.counter;
    counter.frequency.reset();
    counter.ambiguous = false;
    counters.push_back(watched);
    board.gates.emplace_back(
        std::chrono::duration_cast<std::chrono::nanoseconds>(settings_.gate).count(), settle);
  }
  config.counters = counters.data();
  config.counter_count = static_cast<UInt32>(counters.size());
  if (config.lines == 0 && counters.empty()) return;  // nothing to watch yet
  OrmWatch* watch = nullptr;
  if (const SInt8 status = ormWatchOpen(&config, &watch); status != ORM_SUCCESS) {
    board.gates.clear();
    state.error = std::string("Watching the board: ") + ormStatusText(status);
    if (status == ORM_NOT_CONNECTED) departed(board);
    return;
  }
  board.watch.reset(watch);
  board.failedPolls = 0;  // the new watch's count
  takeEvents(board);
}

void BoardOwner::discoveryFailed(int status) {
  // The library's table is empty now: no board is asked until a discovery
  // succeeds, but the panel keeps showing them as it last knew them.
  const std::string error = std::string("Looking for boards failed: ") + ormStatusText(status);
  metrics_.discoveryFailures.fetch_add(1, std::memory_order_relaxed);
  if (error == discoveryError_) return;
  discoveryError_ = error;
  events_.publish(formatEvent(
      "discovery", nlohmann::json{{"error", discoveryError_}, {"time", wallSeconds()}}.dump()));
}

void BoardOwner::poll() {
  ++polls_;
  if (rescanDue_ || Clock::now() - lastDiscovery_ >= settings_.rescan) discover();
  for (Board& board : boards_)
    if (board.watch) takeEvents(board);
}

void BoardOwner::takeEvents(Board& board) {
  // Counted before the take: every event of these polls is queued by now.
  const OrmWatchStats before = board.watch ? statsOf(board.watch.get()) : OrmWatchStats{};
  const std::optional<std::uint64_t> polled =
      board.heldUntilPoll && board.watch ? std::optional(goodPolls(before)) : std::nullopt;
  std::array<OrmEvent, kTakeAtOnce> events{};
  for (;;) {
    UInt32 count = 0;
    if (!board.watch || ormWatchRead(board.watch.get(), events.data(), events.size(),
                                     sizeof(OrmEvent), 0, &count) != ORM_SUCCESS)
      break;
    for (UInt32 i = 0; i < count && board.watch; ++i) takeEvent(board, events[i]);
    if (count < events.size()) break;
  }
  showWatchedLines(board);  // a poll's events come whole: its last edge is in
  // The events taken next were all queued after this take's reads: the
  // failed polls counted before it are none of theirs.
  board.failedPolls = before.failed_polls;
  if (board.watch) showStillCounters(board, before);
  if (polled && board.watch) releaseReadBack(board, *polled);
}

void BoardOwner::showStillCounters(Board& board, const OrmWatchStats& before) {
  BoardState& state = board.state;
  const std::int64_t interval =
      std::chrono::duration_cast<std::chrono::nanoseconds>(settings_.interval).count();
  for (std::size_t place = 0; place < board.gates.size() && place < state.counters.size();
       ++place) {
    CounterState& counter = state.counters[place];
    if (!counter.total) continue;
    const auto reading = board.gates[place].unchanged(before.polls, before.failed_polls, interval);
    if (!reading) continue;
    counter.frequency = reading->hertz;
    counter.frequencyUncertainty = reading->uncertainty;
    counter.ambiguous = false;
    // No read of the watch's is behind it: the event has a time, no seq.
    nlohmann::json data = counterJson(state, counter);  // the board among them
    data["key"] = state.key;
    data["still"] = true;
    data["time"] = wallSeconds();
    events_.publish(formatEvent("counter", data.dump()));
  }
}

void BoardOwner::showWatchedLines(Board& board) {
  if (!board.linesUnshown) return;
  board.linesUnshown = false;
  if (board.heldUntilPoll) return;  // a write's read-back is newer
  showLines(board, board.watchedLines, watchFields(board.state, board.lastLineEvent));
}

void BoardOwner::releaseReadBack(Board& board, std::uint64_t goodPolls) {
  if (!board.heldUntilPoll || goodPolls < *board.heldUntilPoll) return;
  board.heldUntilPoll.reset();
  // The watch has read the lines since the write: what it saw is shown (the
  // same as read back, unless they changed again meanwhile).
  showLines(board, board.watchedLines, watchFields(board.state, board.lastLineEvent));
}

void BoardOwner::takeEvent(Board& board, const OrmEvent& event) {
  // The lines are shown once the edges of their poll are all in.
  if (event.t_mono_ns != board.lastLineEvent.t_mono_ns) showWatchedLines(board);
  BoardState& state = board.state;
  nlohmann::json data = watchFields(state, event);
  switch (event.kind) {
    case ORM_EVENT_STATE:
      if (event.source == ORM_SOURCE_LINES) {
        recordLines(board, event.lines, event);
        return;
      }
      [[fallthrough]];
    case ORM_EVENT_COUNTER: {
      const auto found = std::ranges::find_if(state.counters, [&](const CounterState& c) {
        return c.block == event.block && c.counter == event.counter;
      });
      if (found == state.counters.end()) return;
      CounterState& counter = *found;
      counter.value = event.raw;
      counter.read = true;
      const auto place = static_cast<std::size_t>(found - state.counters.begin());
      if (counter.total && place < board.gates.size()) {
        const auto reading = board.gates[place].add(event, board.failedPolls);
        counter.total = board.gates[place].total(event);
        if (reading) {
          counter.frequency = reading->hertz;
          counter.frequencyUncertainty = reading->uncertainty;
          counter.ambiguous = reading->ambiguous;
        }
      }
      data.update(counterJson(state, counter));
      data["read_ambiguous"] = event.ambiguous != 0;
      events_.publish(formatEvent("counter", data.dump()));
      return;
    }
    case ORM_EVENT_EDGE: {
      const std::uint64_t bit = std::uint64_t{1} << event.line;
      const std::uint64_t value =
          event.rising != 0 ? (board.watchedLines | bit) : (board.watchedLines & ~bit);
      data["line"] = event.line;
      data["edge"] = event.rising != 0 ? "rising" : "falling";
      data["line_seq"] = event.line_seq;
      events_.publish(formatEvent("edge", data.dump()));
      recordLines(board, value, event);
      return;
    }
    case ORM_EVENT_LOST:
      data["lost"] = event.lost;
      events_.publish(formatEvent("lost", data.dump()));
      return;
    case ORM_EVENT_DEPARTED:
      departed(board);
      return;
    default:
      return;  // arrived: the next discovery finds it, and watches it afresh
  }
}

void BoardOwner::departed(Board& board) {
  // Its index is no longer its own: the event shows the board without one.
  // Its watch goes: the next discovery that finds it watches it afresh.
  board.watch.reset();
  board.gates.clear();
  board.heldUntilPoll.reset();
  board.state.connected = false;
  board.state.index.reset();
  rescanDue_ = true;
  boardEvent(board);
}

void BoardOwner::publish() {
  auto next = std::make_shared<Snapshot>();
  next->polls = polls_;
  next->discoveryError = discoveryError_;
  next->boards.reserve(boards_.size());
  for (const Board& board : boards_) next->boards.push_back(board.state);
  std::lock_guard lock(snapshotMutex_);
  snapshot_ = std::move(next);
}

void BoardOwner::recordLines(Board& board, std::uint64_t value, const OrmEvent& event) {
  board.watchedLines = value;
  board.lastLineEvent = event;
  const bool first = board.changes.empty();
  if (first || board.changes.back().value != value) {
    // Edges of one poll share its time: the history keeps the poll's image.
    if (!first && board.changes.back().utcNs == event.t_utc_ns)
      board.changes.back().value = value;
    else
      board.changes.push_back({event.t_utc_ns, value});
    // Keep one change from before the kept time: it gives the value at its start.
    const std::int64_t keepFrom =
        event.t_utc_ns -
        std::chrono::duration_cast<std::chrono::nanoseconds>(settings_.history).count();
    while (board.changes.size() > 1 && board.changes[1].utcNs < keepFrom) board.changes.pop_front();
  }
  if (first && !board.heldUntilPoll) {
    board.state.lines = value;  // the first the panel knows: no change to tell
    return;
  }
  board.linesUnshown = true;
}

void BoardOwner::showLines(Board& board, std::uint64_t value, nlohmann::json data) {
  if (board.state.lines == value) return;
  board.state.lines = value;
  data["value"] = value;
  data.erase("gap_ns");
  events_.publish(formatEvent("lines", data.dump()));
}

void BoardOwner::boardEvent(const Board& board) {
  nlohmann::json data = boardJson(board.state);
  data["time"] = wallSeconds();
  events_.publish(formatEvent("board", data.dump()));
}

BoardOwner::Board* BoardOwner::find(const std::string& name, Outcome& refusal) {
  std::vector<BoardState> states;
  states.reserve(boards_.size());
  for (const Board& board : boards_) states.push_back(board.state);
  const std::optional<std::size_t> position = findBoard(states, name);
  if (!position) {
    refusal = errorOutcome(404, "No board is named '" + name + "'.");
    return nullptr;
  }
  Board& board = boards_[*position];
  if (!discoveryError_.empty()) {
    refusal = errorOutcome(503, discoveryError_);
    return nullptr;
  }
  if (!board.state.connected || !board.state.index) {
    refusal = errorOutcome(409, "Board " + board.state.name + " has left the bus.");
    return nullptr;
  }
  return &board;
}

std::optional<Outcome> BoardOwner::readBackLines(Board& board) {
  LineImage read{};
  if (const SInt8 status = DIO_ReadAll(static_cast<SInt8>(*board.state.index), read.data());
      status != ORM_SUCCESS)
    return boardFailure(board, status, "Reading the lines");
  // The answer, the snapshot and a lines event show the lines as read back;
  // the history and the edges have the change from the board's watch. Until
  // the watch has polled after this read, what it saw before is not shown.
  showLines(board, valueOf(read, board.state.dioBytes),
            {{"board", board.state.name},
             {"key", board.state.key},
             {"time", wallSeconds()},
             {"read_back", true}});
  if (board.watch) board.heldUntilPoll = goodPollsNoFewer(board.watch.get()) + 2;
  return std::nullopt;
}

Outcome BoardOwner::boardFailure(Board& board, int status, const std::string& what) {
  if (status != ORM_NOT_CONNECTED && board.state.index) {
    // A request to a board that is leaving may fail before its departure is
    // seen: ask once more, so that a board gone is answered as gone.
    const auto index = static_cast<SInt8>(*board.state.index);
    LineImage image{};
    UInt16 count = 0;
    const SInt8 probe = board.state.dioBytes != 0 ? DIO_ReadAll(index, image.data())
                                                  : CTR_8254Read(index, 0, 0, &count);
    if (probe == ORM_NOT_CONNECTED) status = ORM_NOT_CONNECTED;
  }
  board.state.error = what + ": " + ormStatusText(status);
  if (status == ORM_NOT_CONNECTED) {
    departed(board);
    return errorOutcome(409, "Board " + board.state.name + " has left the bus.");
  }
  return errorOutcome(502, board.state.error);
}

Outcome BoardOwner::setLines(const std::string& name, std::uint64_t value) {
  return call([this, name, value] {
    Outcome refusal;
    Board* board = find(name, refusal);
    if (board == nullptr) return refusal;
    BoardState& state = board->state;
    if (state.dioBytes == 0) return errorOutcome(404, "The board has no digital lines.");
    if (value > widest(state.lineCount()))
      return errorOutcome(400, "The value does not fit the board's " +
                                   std::to_string(state.lineCount()) + " lines.");
    auto image = imageOf(value);
    const auto index = static_cast<SInt8>(*state.index);
    if (const SInt8 status = DIO_WriteAll(index, image.data()); status != ORM_SUCCESS)
      return boardFailure(*board, status, "Setting the lines");
    state.error.clear();
    if (std::optional<Outcome> failure = readBackLines(*board)) return *failure;
    return jsonOutcome(boardJson(state));
  });
}

Outcome BoardOwner::setLine(const std::string& name, unsigned line, bool high) {
  return call([this, name, line, high] {
    Outcome refusal;
    Board* board = find(name, refusal);
    if (board == nullptr) return refusal;
    BoardState& state = board->state;
    if (line >= state.lineCount())
      return errorOutcome(404, "The board has no line " + std::to_string(line) + ".");
    if (state.tristate || ((state.outputs >> (line / 8)) & 1u) == 0)
      return errorOutcome(409, "Line " + std::to_string(line) + " is an input: make byte " +
                                   std::to_string(line / 8) + " an output first.");
    const auto index = static_cast<SInt8>(*state.index);
    bool value = high;
    if (const SInt8 status = DIO_Write1(index, static_cast<UInt8>(line), &value);
        status != ORM_SUCCESS)
      return boardFailure(*board, status, "Setting line " + std::to_string(line));
    state.error.clear();
    if (std::optional<Outcome> failure = readBackLines(*board)) return *failure;
    return jsonOutcome(boardJson(state));
  });
}

Outcome BoardOwner::configure(const std::string& name, const LineConfig& config) {
  return call([this, name, config] {
    Outcome refusal;
    Board* board = find(name, refusal);
    if (board == nullptr) return refusal;
    BoardState& state = board->state;
    if (state.dioBytes == 0) return errorOutcome(404, "The board has no digital lines.");
    if (config.mask > widest(state.dioBytes))
      return errorOutcome(
          400, "The mask does not fit the board's " + std::to_string(state.dioBytes) + " bytes.");
    if (config.initial > widest(state.lineCount()))
      return errorOutcome(400, "The initial value does not fit the board's " +
                                   std::to_string(state.lineCount()) + " lines.");
    auto image = imageOf(config.initial);
    const auto index = static_cast<SInt8>(*state.index);
    if (const SInt8 status =
            dioConfig(index, config.tristate, static_cast<UInt8>(config.mask), image.data());
        status != ORM_SUCCESS)
      return boardFailure(*board, status, "Configuring the lines");
    state.error.clear();
    state.outputs = config.tristate ? 0 : config.mask;
    state.tristate = config.tristate;
    state.configured = true;
    if (std::optional<Outcome> failure = readBackLines(*board)) return *failure;
    boardEvent(*board);
    return jsonOutcome(boardJson(state));
  });
}

Outcome BoardOwner::readCounter(const std::string& name, unsigned block, unsigned counter) {
  return call([this, name, block, counter] {
    Outcome refusal;
    Board* board = find(name, refusal);
    if (board == nullptr) return refusal;
    BoardState& state = board->state;
    if (block >= state.counterBlocks || counter >= kCountersPerBlock)
      return errorOutcome(404, "The board has no counter " + std::to_string(block) + "/" +
                                   std::to_string(counter) + ".");
    UInt16 value = 0;
    if (const SInt8 status =
            CTR_8254Read(static_cast<SInt8>(*state.index), static_cast<UInt8>(block),
                         static_cast<UInt8>(counter), &value);
        status != ORM_SUCCESS)
      return boardFailure(*board, status, "Reading the counter");
    state.error.clear();
    const std::size_t before = state.counters.size();
    CounterState& watched = watch(state, block, counter);
    watched.value = value;
    watched.read = true;
    if (state.counters.size() == before) return jsonOutcome(counterJson(state, watched));
    // A counter newly in use: the board's watch follows it from now.
    nlohmann::json answer = counterJson(state, watched);
    openWatch(*board);
    return jsonOutcome(answer);
  });
}

Outcome BoardOwner::loadCounter(const std::string& name, unsigned block, unsigned counter,
                                unsigned mode, std::optional<unsigned> load) {
  return call([this, name, block, counter, mode, load] {
    Outcome refusal;
    Board* board = find(name, refusal);
    if (board == nullptr) return refusal;
    BoardState& state = board->state;
    if (block >= state.counterBlocks || counter >= kCountersPerBlock)
      return errorOutcome(404, "The board has no counter " + std::to_string(block) + "/" +
                                   std::to_string(counter) + ".");
    const auto index = static_cast<SInt8>(*state.index);
    const auto b = static_cast<UInt8>(block);
    const auto c = static_cast<UInt8>(counter);
    const SInt8 status =
        load ? CTR_8254ModeLoad(index, b, c, static_cast<UInt8>(mode), static_cast<UInt16>(*load))
             : CTR_8254Mode(index, b, c, static_cast<UInt8>(mode));
    if (status != ORM_SUCCESS) return boardFailure(*board, status, "Setting the counter");
    state.error.clear();
    CounterState& watched = watch(state, block, counter);
    watched.mode = mode;
    if (load) watched.load = *load;
    UInt16 value = 0;
    if (CTR_8254Read(index, b, c, &value) == ORM_SUCCESS) {
      watched.value = value;
      watched.read = true;
    }
    // The total restarts: a counter set anew counts from its new load.
    openWatch(*board, CounterPlace{block, counter});
    const auto again = std::ranges::find_if(state.counters, [&](const CounterState& x) {
      return x.block == block && x.counter == counter;
    });
    return jsonOutcome(counterJson(state, *again));
  });
}

Outcome BoardOwner::applyPreset(const std::string& name,
                                std::shared_ptr<const presets::PresetsFile> file) {
  return call([this, name, file = std::move(file)] {
    Outcome refusal;
    Board* board = find(name, refusal);
    if (board == nullptr) return refusal;
    BoardState& state = board->state;
    const presets::BoardShape shape = shapeOf(state);
    const presets::Choice choice = presets::presetFor(*file, shape);
    if (choice.preset == nullptr)
      return errorOutcome(404, "The board has no preset in " + file->path + ".");
    if (choice.conflict != nullptr)
      return errorOutcome(409, choice.preset->key.header() + " and " +
                                   choice.conflict->key.header() + " in " + file->path +
                                   " both name the board; nothing applied.");
    const presets::Checked checked = presets::checkPreset(*choice.preset, shape);
    if (!checked.problems.empty())
      return errorOutcome(409, file->path + ":" + std::to_string(checked.problems[0].line) + ": " +
                                   checked.problems[0].reason + "; nothing applied.");
    const presets::Plan& plan = checked.plan;
    const auto index = static_cast<SInt8>(*state.index);
    if (plan.configure) {
      auto image = imageOf(plan.lines);
      if (const SInt8 status = dioConfig(index, plan.tristate, plan.outputs, image.data());
          status != ORM_SUCCESS)
        return boardFailure(*board, status, "Configuring the lines");
      state.outputs = plan.tristate ? 0 : plan.outputs;
      state.tristate = plan.tristate;
      state.configured = true;
    }
    if (plan.writeLines) {
      auto image = imageOf(plan.lines);
      if (const SInt8 status = DIO_WriteAll(index, image.data()); status != ORM_SUCCESS)
        return boardFailure(*board, status, "Writing the lines");
    }
    for (const presets::CounterStep& step : plan.counters) {
      const SInt8 status =
          step.load ? CTR_8254ModeLoad(index, step.block, step.counter, step.mode, *step.load)
                    : CTR_8254Mode(index, step.block, step.counter, step.mode);
      if (status != ORM_SUCCESS) return boardFailure(*board, status, "Setting the counter");
      CounterState& watched = watch(state, step.block, step.counter);
      watched.mode = step.mode;
      if (step.load) watched.load = *step.load;
    }
    state.error.clear();
    if (plan.configure || plan.writeLines) {
      if (std::optional<Outcome> failure = readBackLines(*board)) return *failure;
      boardEvent(*board);
    }
    nlohmann::json answer = boardJson(state);
    answer["preset"] = presetStatus(*file, state);
    return jsonOutcome(answer);
  });
}

Outcome BoardOwner::history(const std::string& name, unsigned seconds, bool vcd) {
  return call([this, name, seconds, vcd] {
    std::vector<BoardState> states;
    for (const Board& board : boards_) states.push_back(board.state);
    const std::optional<std::size_t> position = findBoard(states, name);
    if (!position) return errorOutcome(404, "No board is named '" + name + "'.");
    const Board& board = boards_[*position];
    if (board.state.dioBytes == 0) return errorOutcome(404, "The board has no digital lines.");
    std::int64_t end = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const std::int64_t start = end - std::int64_t{seconds} * 1'000'000'000;
    // The watch's clock may run a little ahead of this one: its last change
    // is in the file, and the file ends no earlier.
    if (!board.changes.empty()) end = std::max(end, board.changes.back().utcNs);
    recording::Layout layout;
    layout.lineBytes = board.state.dioBytes;
    layout.description = "ormpanel: board " + board.state.name + " (" + board.state.model +
                         "), the last " + std::to_string(seconds) + " s";
    recording::StringOutput text;
    const auto writer =
        recording::makeWriter(vcd ? recording::Format::vcd : recording::Format::csv, layout, text);
    // The window's start on the wall clock: the file says when it began.
    writer->begin(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(start))));
    const auto sample = [&](std::int64_t at, std::uint64_t value) {
      const auto image = imageOf(value);
      writer->write({recording::Nanos(at - start),
                     std::span<const std::uint8_t>(image.data(), board.state.dioBytes),
                     {}});
    };
    // The value at the window's start, then each change in it.
    std::uint64_t first = board.changes.empty() ? board.state.lines : board.changes.front().value;
    for (const Change& change : board.changes)
      if (change.utcNs <= start) first = change.value;
    sample(start, first);
    for (const Change& change : board.changes)
      if (change.utcNs > start) sample(change.utcNs, change.value);
    writer->finish(recording::Nanos(end - start));
    Outcome outcome{200, text.text(), vcd ? "text/x-vcd" : "text/csv", {}};
    // A file name of plain characters whatever the board's name (a serial
    // number is the board's to choose).
    std::string name = board.state.name;
    for (char& c : name)
      if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '.') c = '_';
    outcome.fileName = "board-" + name + (vcd ? ".vcd" : ".csv");
    return outcome;
  });
}

}  // namespace ormpanel
