// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormctl/event_commands.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "library/ormlink_events.h"
#include "tools/ormctl/commands.h"
#include "tools/ormctl/status_messages.h"
#include "tools/ormctl/stop_signals.h"
#include "tools/recording/event_text.h"
#include "tools/recording/output.h"

namespace ormctl {
namespace {

// How long one read waits, so that a stop is seen this soon.
constexpr SInt32 kReadWaitMs = 100;

// Closes the watch on each way out of watchBoard once the open has succeeded, including returns
// from inside the read loop.
struct WatchCloser {
  void operator()(OrmWatch* watch) const { ormWatchClose(watch); }
};
using WatchHandle = std::unique_ptr<OrmWatch, WatchCloser>;

// The watch's settings for a board: by its location, each counter counted
// in the mode the user gave (mode 0 when none: a wrap every 65536 counts).
struct WatchSettings {
  // Holds pointers into the two members below, so this object must stay in place and alive while
  // the library uses config; the config of a copy would still point into the original.
  OrmWatchConfig config{};
  std::string location;
  std::vector<OrmWatchCounter> counters;

  WatchSettings(const BoardInfo& board, std::chrono::nanoseconds interval, std::uint64_t lines,
                const std::vector<CountedCounter>& named)
      : location(board.location) {
    ormWatchConfigInit(&config);
    for (const CountedCounter& counter : named) {
      OrmWatchCounter entry{};
      entry.block = counter.ref.block;
      entry.counter = counter.ref.counter;
      entry.mode = counter.mode.value_or(0);
      entry.load = counter.load;
      counters.push_back(entry);
    }
    // Pointers are taken only after the last push_back, since a growing vector moves its entries
    // and would leave data() stale. No counters gives a null pointer with a count of 0.
    config.location = location.c_str();
    config.interval_ns = interval.count();
    config.lines = lines;
    config.counters = counters.empty() ? nullptr : counters.data();
    config.counter_count = static_cast<UInt32>(counters.size());
  }
};

std::uint64_t allLines(const BoardInfo& board) {
  return board.dioBytes >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << board.lines()) - 1;
}

int refuse(const BoardInfo& board, SInt8 status, std::ostream& err) {
  err << "ormctl: " << board.label() << ": " << statusMessage(status) << '\n';
  return kExitFailure;
}

// Counters named without a mode are totalled as in mode 0: said, since a
// counter in mode 2 or 3 would get wrong totals.
void noteModeAssumed(const std::vector<CountedCounter>& counters, std::ostream& err) {
  for (const CountedCounter& counter : counters) {
    // A mode the user gave, even 0, passes without a note.
    if (counter.mode) continue;
    err << "ormctl: counter " << int{counter.ref.block} << ':' << int{counter.ref.counter}
        << " is counted as in mode 0 (a wrap every 65536 counts); for mode 2 or 3 give "
        << int{counter.ref.block} << ':' << int{counter.ref.counter} << ":MODE:LOAD\n";
  }
}

// The text is cut at 199 characters if longer. Values must match the pattern's conversions
// exactly, which is why callers cast, as for %llu.
std::string format(const char* pattern, auto... values) {
  char text[200];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

}  // namespace

int watchBoard(const WatchCommand& command, const BoardInfo& board, std::ostream& out,
               std::ostream& err) {
  // A board without lines, and no counter named: nothing it has to watch.
  if (!command.lines && command.counters.empty() && board.dioBytes == 0)
    return refuse(board, ORM_NOT_SUPPORTED, err);
  // Without a choice of lines, all the board has are watched, even when the command names counters
  // only.
  const std::uint64_t lines = command.lines ? *command.lines : allLines(board);
  WatchSettings settings(board, command.interval, lines, command.counters);
  OrmWatch* opened = nullptr;
  if (const SInt8 status = ormWatchOpen(&settings.config, &opened); status != ORM_SUCCESS)
    return refuse(board, status, err);
  // Said only once the open has succeeded, so a refused watch gives a single message.
  noteModeAssumed(command.counters, err);
  const WatchHandle watch(opened);
  // Declared after the watch and so destroyed before it: the earlier signal handlers are back by
  // the time the watch is closed.
  const StopSignals stop;
  recording::StreamOutput output(out);
  recording::EventRows rows(board.dioBytes);
  const auto start = std::chrono::steady_clock::now();
  std::array<OrmEvent, 64> events{};
  try {
    while (stop.flag().load() == 0) {
      UInt32 count = 0;
      const SInt8 status = ormWatchRead(watch.get(), events.data(), events.size(), sizeof(OrmEvent),
                                        kReadWaitMs, &count);
      if (status != ORM_SUCCESS) return refuse(board, status, err);
      for (UInt32 n = 0; n < count; ++n) {
        // Each event reaches the output at once: a pipe sees events as they come.
        output.write(command.json ? recording::eventJson(events[n]) + "\n" : rows.add(events[n]));
        output.flush();
      }
      // A batch of fewer than 64 is taken to mean that no more events are waiting, so text the
      // rows still hold goes out now. After a full batch the next read comes first.
      if (count < events.size()) {
        output.write(rows.pending());
        output.flush();
      }
    }
    output.write(rows.pending());
    output.flush();
  } catch (const recording::ReaderGone&) {
    return kExitReaderGone;
  } catch (const recording::WriteError& e) {
    err << "ormctl: " << e.what() << '\n';
    return kExitFailure;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The summary names where the board is plugged: a watch has no header to say it.
  err << "ormctl: " << board.placeLabel() << ": ";
  // The rows are fed only in text mode, so their count of changes would mean nothing for JSON.
  if (!command.json)
    err << rows.changes() << " changes in ";
  else
    err << "watched for ";
  err << format("%.3f", seconds) << " s\n";
  return kExitOk;
}

int measureFrequency(const FrequencyCommand& command, const BoardInfo& board, std::ostream& out,
                     std::ostream& err) {
  // A lines mask of 0 leaves just the one counter to be watched.
  WatchSettings settings(board, command.interval, 0, {command.counter});
  OrmMeasurement result{};
  if (const SInt8 status = ormMeasureFrequency(&settings.config, command.gate.count(), &result);
      status != ORM_SUCCESS)
    return refuse(board, status, err);
  noteModeAssumed({command.counter}, err);
  out << board.label() << ": counter " << int{command.counter.ref.block} << ':'
      << int{command.counter.ref.counter} << ": "
      << format("%.3f Hz +/- %.3f Hz (%llu counts in %.6f s)", result.value, result.uncertainty,
                static_cast<unsigned long long>(result.count),
                static_cast<double>(result.elapsed_ns) / 1e9)
      << '\n';
  return kExitOk;
}

int measurePeriod(const PeriodCommand& command, const BoardInfo& board, std::ostream& out,
                  std::ostream& err) {
  // Checked first: with no lines, lines() - 1 in the range message below would not name a line.
  if (board.lines() == 0) return refuse(board, ORM_NOT_SUPPORTED, err);
  // Lines count from 0, so a board with 16 takes 0 to 15. The check must come before the shift
  // that makes the mask.
  if (command.line >= board.lines()) {
    err << "ormctl: " << board.label() << ": "
        << statusMessage(ORM_BAD_BIT_INDEX, "lines 0 to " + std::to_string(board.lines() - 1))
        << '\n';
    return kExitFailure;
  }
  WatchSettings settings(board, command.interval, std::uint64_t{1} << command.line, {});
  OrmMeasurement result{};
  // N edges enclose N - 1 periods: 11 edges ask for 10, and a single period needs 2.
  if (const SInt8 status =
          ormMeasurePeriod(&settings.config, command.edges - 1, command.timeout.count(), &result);
      status != ORM_SUCCESS)
    return refuse(board, status, err);
  // The frequency is the reciprocal of the period, 0.002 s giving 500 Hz; a period of 0 prints 0
  // Hz in place of a division by zero.
  out << board.label() << ": line " << command.line << ": "
      << format("period %.6f s +/- %.6f s (%llu periods in %.6f s), %.3f Hz", result.value,
                result.uncertainty, static_cast<unsigned long long>(result.count),
                static_cast<double>(result.elapsed_ns) / 1e9,
                result.value > 0 ? 1.0 / result.value : 0.0)
      << '\n';
  return kExitOk;
}

}  // namespace ormctl
