// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormctl/board_source.h"

#include <pthread.h>

#include <algorithm>
#include <csignal>

namespace ormctl {
namespace {

// The queue holds a second of polls at the interval, within these bounds
// (128 bytes an event): the recording takes them in batches of well under a
// second.
constexpr std::size_t kFewestEvents = 1024;
constexpr std::size_t kMostEvents = 16384;

std::size_t queueFor(const RecordingWatch& what) {
  const std::size_t perPoll = (what.lines ? 1 : 0) + what.counters.size();
  if (what.interval.count() <= 0) return kMostEvents;
  const auto pollsASecond = static_cast<std::size_t>(std::chrono::seconds(1) / what.interval);
  return std::clamp(perPoll * pollsASecond, kFewestEvents, kMostEvents);
}

}  // namespace

SInt8 BoardSource::open(const BoardInfo& board, const RecordingWatch& what) {
  location_ = board.location;
  for (const CounterRef& counter : what.counters) {
    OrmWatchCounter entry{};  // counted as in mode 0: only the 16-bit count is recorded
    entry.block = counter.block;
    entry.counter = counter.counter;
    counters_.push_back(entry);
  }
  queueEvents_ = queueFor(what);
  OrmWatchConfig config;
  ormWatchConfigInit(&config);
  config.location = location_.c_str();
  config.flags = ORM_WATCH_SAMPLES;
  config.interval_ns = what.interval.count();
  config.polls = what.samples.value_or(0);
  config.queue_size = static_cast<UInt32>(queueEvents_);
  if (what.lines)
    config.lines =
        board.dioBytes >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << board.lines()) - 1;
  config.counters = counters_.empty() ? nullptr : counters_.data();
  config.counter_count = static_cast<UInt32>(counters_.size());
  // The watch's thread takes the signal mask of the thread that starts it:
  // with the stop signals blocked there, Ctrl-C goes to the recording's
  // thread and ends its sleep at once, and never interrupts a request.
  sigset_t stops, before;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  const SInt8 status = ormWatchOpen(&config, &watch_);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return status;
}

std::size_t BoardSource::take(std::span<OrmEvent> events, std::chrono::nanoseconds wait) {
  if (watch_ == nullptr || events.empty()) return 0;
  const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  UInt32 count = 0;
  const SInt8 status = ormWatchRead(
      watch_, events.data(), static_cast<UInt32>(std::min<std::size_t>(events.size(), 65536)),
      sizeof(OrmEvent), static_cast<SInt32>(std::clamp<std::int64_t>(waitMs, 0, 1000)), &count);
  return status == ORM_SUCCESS ? count : 0;
}

std::string counterName(const CounterRef& counter) {
  return "block" + std::to_string(counter.block) + "_counter" + std::to_string(counter.counter);
}

std::string sigrokChannelName(const CounterRef& counter) {
  return "ctr" + std::to_string(counter.block) + "_" + std::to_string(counter.counter);
}

}  // namespace ormctl
