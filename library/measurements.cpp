// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Frequency by counting over a gate, and period by timing between edges:
// from events a caller has, or from a watch run for the purpose.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>

#include "host/usb_host.h"
#include "library/ormlink_events.h"

namespace {

constexpr double kNsPerSecond = 1e9;

bool isCounterReading(const OrmEvent& event) {
  return event.source == ORM_SOURCE_COUNTER &&
         (event.kind == ORM_EVENT_COUNTER || event.kind == ORM_EVENT_STATE ||
          event.kind == ORM_EVENT_SAMPLE);
}

// The count between two reads over the time between them, +/- one count and
// the time either read may have taken the count in (its span).
OrmMeasurement frequency(const OrmEvent& first, const OrmEvent& last) {
  const std::int64_t elapsed = last.t_mono_ns - first.t_mono_ns;
  const std::uint64_t counts = last.total - first.total;
  const double seconds = static_cast<double>(elapsed) / kNsPerSecond;
  const double hz = static_cast<double>(counts) / seconds;
  const double timing =
      static_cast<double>(std::max<std::int64_t>({first.span_ns, last.span_ns, 1})) / kNsPerSecond;
  return OrmMeasurement{hz, (1.0 + hz * timing) / seconds, elapsed, counts};
}

// Edges of one direction on one line: the first and the last, and how many.
struct EdgeRun {
  std::optional<OrmEvent> first;
  OrmEvent last{};
  std::uint64_t edges = 0;

  // False for an edge of another line than the run's.
  bool add(const OrmEvent& edge) {
    if (!first) {
      first = edge;
    } else if (edge.line != first->line) {
      return false;
    } else if (edge.rising != first->rising) {
      return true;
    }
    last = edge;
    ++edges;
    return true;
  }

  OrmMeasurement period() const {
    const std::uint64_t periods = edges - 1;
    const std::int64_t elapsed = last.t_mono_ns - first->t_mono_ns;
    const double seconds = static_cast<double>(elapsed) / kNsPerSecond;
    const double known = static_cast<double>(std::max(first->gap_ns, last.gap_ns)) / kNsPerSecond;
    return OrmMeasurement{seconds / static_cast<double>(periods),
                          known / static_cast<double>(periods), elapsed, periods};
  }
};

// The first watched counter or line of a config, for the measurement calls.
bool oneCounterOnly(const OrmWatchConfig& config) {
  return config.counter_count == 1 && config.lines == 0;
}
bool oneLineOnly(const OrmWatchConfig& config) {
  return config.counter_count == 0 && config.lines != 0 && (config.lines & (config.lines - 1)) == 0;
}
bool validSpan(std::int64_t ns) {
  return ns > 0 && ns <= ORM_WATCH_MAX_INTERVAL_NS;
}

// An open watch, closed when it goes.
struct ScopedWatch {
  OrmWatch* watch = nullptr;
  ~ScopedWatch() { ormWatchClose(watch); }
};

// Reads what came, waiting up to the time left (at most 50 ms of the wall
// clock at a time, so that a clock that another thread moves is seen).
SInt8 readSome(OrmWatch* watch, std::array<OrmEvent, 64>& events, UInt32& count,
               std::int64_t leftNs) {
  const auto waitMs = static_cast<SInt32>(std::clamp<std::int64_t>(leftNs / 1'000'000, 1, 50));
  return ormWatchRead(watch, events.data(), events.size(), sizeof(OrmEvent), waitMs, &count);
}

}  // namespace

extern "C" SInt8 ormFrequencyFromEvents(const OrmEvent* first, const OrmEvent* last,
                                        OrmMeasurement* result) {
  if (first == nullptr || last == nullptr || result == nullptr) return ORM_NULL_POINTER;
  if (!isCounterReading(*first) || !isCounterReading(*last) || first->block != last->block ||
      first->counter != last->counter || last->t_mono_ns <= first->t_mono_ns ||
      last->total < first->total) {
    return ORM_BAD_ARGUMENT;
  }
  *result = frequency(*first, *last);
  return ORM_SUCCESS;
}

extern "C" SInt8 ormPeriodFromEdges(const OrmEvent* edges, UInt32 count, UInt32 event_size,
                                    OrmMeasurement* result) {
  if (edges == nullptr || result == nullptr) return ORM_NULL_POINTER;
  if (event_size < ORM_EVENT_MIN_SIZE) return ORM_BAD_ARGUMENT;
  EdgeRun run;
  const auto* bytes = reinterpret_cast<const unsigned char*>(edges);
  for (UInt32 i = 0; i < count; ++i) {
    OrmEvent event{};
    std::memcpy(&event, bytes + std::size_t{i} * event_size, sizeof(OrmEvent));
    if (event.kind == ORM_EVENT_EDGE && !run.add(event)) return ORM_BAD_ARGUMENT;
  }
  if (run.edges < 2 || run.last.t_mono_ns <= run.first->t_mono_ns) return ORM_BAD_ARGUMENT;
  *result = run.period();
  return ORM_SUCCESS;
}

// The gate starts at the counter's first read; a read marked ambiguous
// (wraps may be missing) starts it again, for at most four gates in all.
// The watch samples: every poll that reads the counter gives its total,
// changed or not, so the gate ends at a read. (Silence says nothing: a
// watch whose polls were held up by a busy machine, or failed, is as
// silent as a counter that stands still.)
extern "C" SInt8 ormMeasureFrequency(const OrmWatchConfig* config, int64_t gate_ns,
                                     OrmMeasurement* result) {
  if (config == nullptr || result == nullptr) return ORM_NULL_POINTER;
  if (config->size != sizeof(OrmWatchConfig) || !oneCounterOnly(*config) || !validSpan(gate_ns)) {
    return ORM_BAD_ARGUMENT;
  }
  OrmWatchConfig sampling = *config;
  if ((sampling.flags & ORM_WATCH_SAMPLES) == 0) {
    if (sampling.interval_ns == 0) return ORM_BAD_INTERVAL;  // as the caller's watch would
    sampling.flags |= ORM_WATCH_SAMPLES;
  }
  ScopedWatch scoped;
  if (const SInt8 status = ormWatchOpen(&sampling, &scoped.watch); status != ORM_SUCCESS) {
    return status;
  }
  const std::int64_t giveUp = host::monotonicNanoseconds() + 4 * gate_ns + 4 * config->interval_ns;
  std::optional<OrmEvent> first;
  OrmEvent last{};
  std::array<OrmEvent, 64> events{};
  for (;;) {
    const std::int64_t now = host::monotonicNanoseconds();
    if (first && last.t_mono_ns - first->t_mono_ns >= gate_ns) break;
    if (now >= giveUp) return ORM_TIMED_OUT;
    UInt32 count = 0;
    const std::int64_t left = first ? first->t_mono_ns + gate_ns - now : giveUp - now;
    if (const SInt8 status = readSome(scoped.watch, events, count, left); status != ORM_SUCCESS) {
      return status;
    }
    for (const OrmEvent& event : std::span(events.data(), count)) {
      if (event.kind == ORM_EVENT_DEPARTED) return ORM_NOT_CONNECTED;
      if (!isCounterReading(event)) continue;
      if (!first || event.ambiguous != 0) first = event;
      last = event;
    }
  }
  *result = frequency(*first, last);
  return ORM_SUCCESS;
}

// Edges after a late poll may have been missed: the count starts again there.
extern "C" SInt8 ormMeasurePeriod(const OrmWatchConfig* config, UInt32 periods, int64_t timeout_ns,
                                  OrmMeasurement* result) {
  if (config == nullptr || result == nullptr) return ORM_NULL_POINTER;
  if (!oneLineOnly(*config) || periods == 0 || !validSpan(timeout_ns)) return ORM_BAD_ARGUMENT;
  ScopedWatch scoped;
  if (const SInt8 status = ormWatchOpen(config, &scoped.watch); status != ORM_SUCCESS) {
    return status;
  }
  const std::int64_t giveUp = host::monotonicNanoseconds() + timeout_ns;
  EdgeRun run;
  std::array<OrmEvent, 64> events{};
  while (run.edges < std::uint64_t{periods} + 1) {
    const std::int64_t now = host::monotonicNanoseconds();
    if (now >= giveUp) return ORM_TIMED_OUT;
    UInt32 count = 0;
    if (const SInt8 status = readSome(scoped.watch, events, count, giveUp - now);
        status != ORM_SUCCESS) {
      return status;
    }
    for (const OrmEvent& event : std::span(events.data(), count)) {
      if (event.kind == ORM_EVENT_DEPARTED) return ORM_NOT_CONNECTED;
      if (event.kind == ORM_EVENT_LOST || event.late != 0) {
        run = EdgeRun{};
        continue;
      }
      if (event.kind == ORM_EVENT_EDGE) run.add(event);
      if (run.edges == std::uint64_t{periods} + 1) break;
    }
  }
  *result = run.period();
  return ORM_SUCCESS;
}
