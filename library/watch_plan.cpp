// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "library/watch_plan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "common/board_protocol.h"

namespace ormlink {
namespace {

// Turns a caller's settings into a plan the engine can work from, in two stages. makeWatchPlan()
// checks what can be judged without a board, and checkPlanAgainstModel() later compares the lines
// and counters with what the found model has. The first check that fails decides the status, so
// the order of the checks matters when a config has several mistakes. A plan may be partly filled
// after a failure and is complete only on success.
constexpr std::uint32_t kFullCount = 0x10000;

// A text of at most `most` characters, or nothing when it is longer.
std::optional<std::string_view> boundedText(const char* text, std::size_t most) {
  // Looks at no more than one character past the limit, which is enough to tell a text that is too
  // long: with a limit of 3, "abcd" measures 4 and is refused.
  const std::size_t length = strnlen(text, most + 1);
  if (length > most) return std::nullopt;
  return std::string_view(text, length);
}

SInt8 nameBoard(const OrmWatchConfig& config, BoardName& name) {
  // The two tests are equal when both names are given or both are missing, so exactly one must be
  // set.
  if ((config.location == nullptr) == (config.serial == nullptr)) return ORM_BAD_ARGUMENT;
  if (config.location != nullptr) {
    const auto text = boundedText(config.location, ORM_LOCATION_SIZE - 1);
    if (!text) return ORM_BAD_ARGUMENT;
    name.location = host::parseLocationName(*text);
    if (!name.location) return ORM_BAD_ARGUMENT;
    return ORM_SUCCESS;
  }
  const auto text = boundedText(config.serial, ORM_SERIAL_SIZE - 1);
  if (!text || text->empty()) return ORM_BAD_ARGUMENT;
  name.serial = std::string(*text);
  return ORM_SUCCESS;
}

bool allZero(std::span<const std::uint64_t> fields) {
  return std::ranges::all_of(fields, [](std::uint64_t field) { return field == 0; });
}

SInt8 takeCounters(const OrmWatchConfig& config, std::vector<CounterPlan>& plans) {
  if (config.counter_count > ORM_WATCH_MAX_COUNTERS) return ORM_BAD_ARGUMENT;
  if (config.counter_count > 0 && config.counters == nullptr) return ORM_BAD_ARGUMENT;
  const std::span<const OrmWatchCounter> counters(config.counters, config.counter_count);
  for (const OrmWatchCounter& counter : counters) {
    if (counter.reserved0 != 0 || counter.load > kFullCount) return ORM_BAD_ARGUMENT;
    // The test for a finite value is needed for NaN, which would pass the comparison with 0.
    if (!std::isfinite(counter.max_rate_hz) || counter.max_rate_hz < 0) return ORM_BAD_ARGUMENT;
    const bool repeated = std::ranges::any_of(plans, [&counter](const CounterPlan& plan) {
      return plan.block == counter.block && plan.counter == counter.counter;
    });
    if (repeated) return ORM_BAD_ARGUMENT;
    // A load of 0 stands for the full count of 65536, so later code sees only 1 to 65536.
    plans.push_back(CounterPlan{counter.block, counter.counter, counter.mode,
                                counter.load == 0 ? kFullCount : counter.load,
                                counter.max_rate_hz});
  }
  return ORM_SUCCESS;
}

// Modes whose count the host can follow: 0 and 4 wrap through 0xFFFF, 2 and
// 3 reload from the load, which must give a wrap of at least two pulses.
bool countable(const CounterPlan& counter) {
  // The load is already normalised here: one configured as 0 arrives as 65536 and passes in modes
  // 2 and 3. In mode 3 a load of 6 passes, while 5 is odd and 2 is too small.
  switch (counter.mode) {
    case 0:
    case 4:
      return true;
    case 2:
      return counter.load >= 2;
    case 3:
      return counter.load >= 4 && counter.load % 2 == 0;
    default:
      return false;
  }
}

}  // namespace

SInt8 makeWatchPlan(const OrmWatchConfig& config, WatchPlan& plan) {
  // Checked first, because the other fields can be relied on only when the caller's structure has
  // the layout expected here.
  if (config.size != sizeof(OrmWatchConfig)) return ORM_BAD_ARGUMENT;
  if (!allZero(config.reserved)) return ORM_BAD_ARGUMENT;
  if ((config.flags & ~ORM_WATCH_SAMPLES) != 0) return ORM_BAD_ARGUMENT;
  const bool sampling = (config.flags & ORM_WATCH_SAMPLES) != 0;
  // A limit on the number of polls is accepted only together with sampling.
  if (!sampling && config.polls != 0) return ORM_BAD_ARGUMENT;
  if (const SInt8 status = nameBoard(config, plan.board); status != ORM_SUCCESS) return status;
  if (const SInt8 status = takeCounters(config, plan.counters); status != ORM_SUCCESS) {
    return status;
  }
  if (config.lines == 0 && plan.counters.empty()) return ORM_BAD_ARGUMENT;
  // A sampling watch may poll back to back (0); a watch of changes needs a
  // grid to judge late polls by.
  if (config.interval_ns < (sampling ? 0 : 1) || config.interval_ns > ORM_WATCH_MAX_INTERVAL_NS) {
    return ORM_BAD_INTERVAL;
  }
  if (config.queue_size == 0 || config.queue_size > ORM_WATCH_MAX_QUEUE) return ORM_BAD_QUEUE_SIZE;
  if (!std::ranges::all_of(plan.counters, countable)) return ORM_BAD_COUNTER_MODE;
  plan.intervalNs = config.interval_ns;
  plan.lines = config.lines;
  plan.queueSize = config.queue_size;
  plan.sampling = sampling;
  plan.polls = config.polls;
  return ORM_SUCCESS;
}

SInt8 checkPlanAgainstModel(const WatchPlan& plan, UInt8 dioBytes, UInt8 counterBlocks) {
  if (plan.lines != 0) {
    if (dioBytes == 0) return ORM_NOT_SUPPORTED;
    const unsigned lineCount = 8u * dioBytes;
    // A model of 3 bytes has 24 lines, so any bit from 24 up is refused. With 64 lines or more
    // every bit is valid, and the shift is avoided because shifting a 64-bit value by 64 is
    // undefined.
    if (lineCount < 64 && (plan.lines >> lineCount) != 0) return ORM_BAD_BIT_INDEX;
  }
  if (!plan.counters.empty() && counterBlocks == 0) return ORM_NOT_SUPPORTED;
  for (const CounterPlan& counter : plan.counters) {
    if (counter.block >= counterBlocks) return ORM_BAD_BLOCK_INDEX;
    if (counter.counter >= protocol::kCountersPerBlock) return ORM_BAD_COUNTER_INDEX;
  }
  return ORM_SUCCESS;
}

}  // namespace ormlink
