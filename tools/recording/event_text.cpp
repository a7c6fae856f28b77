// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/recording/event_text.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace recording {
namespace {

// Kinds without a case here, such as ORM_EVENT_SAMPLE, come out as "unknown", so the JSON has a
// type whatever the kind.
const char* typeName(UInt8 kind) {
  switch (kind) {
    case ORM_EVENT_STATE:
      return "state";
    case ORM_EVENT_EDGE:
      return "edge";
    case ORM_EVENT_COUNTER:
      return "counter";
    case ORM_EVENT_DEPARTED:
      return "departed";
    case ORM_EVENT_ARRIVED:
      return "arrived";
    case ORM_EVENT_LOST:
      return "lost";
    default:
      return "unknown";
  }
}

std::string number(std::uint64_t value) {
  return std::to_string(value);
}

// Brings its own leading comma, so it can only follow a first member. The value goes in as it
// stands: text must arrive already quoted.
std::string field(const char* key, const std::string& value) {
  return std::string(",\"") + key + "\":" + value;
}

std::string flag(bool value) {
  return value ? "true" : "false";
}

}  // namespace

std::string utcNanos(std::int64_t nanos) {
  std::int64_t seconds = nanos / 1'000'000'000;
  std::int64_t fraction = nanos % 1'000'000'000;
  // Division rounds towards zero, so a time before 1970 leaves a negative fraction. Borrowing a
  // second mends it: -1 ns becomes second -1 with fraction 999999999, printed as
  // 1969-12-31T23:59:59.999999999Z.
  if (fraction < 0) {
    fraction += 1'000'000'000;
    --seconds;
  }
  const auto whole = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09" PRId64 "Z",
                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                utc.tm_sec, fraction);
  return text;
}

// One JSON object without a newline: the members common to every kind first, then those of the
// event's own kind. Kinds that reach the default get the common ones only.
std::string eventJson(const OrmEvent& e) {
  std::string text = "{\"seq\":" + number(e.seq);
  text += field("type", std::string("\"") + typeName(e.kind) + "\"");
  text += field("t_mono_ns", std::to_string(e.t_mono_ns));
  text += field("t_utc", std::string("\"").append(utcNanos(e.t_utc_ns)).append("\""));
  text += field("gap_ns", std::to_string(e.gap_ns));
  text += field("late", flag(e.late != 0));
  // Shared by counter events and by states whose source is a counter; only the former add
  // "ambiguous".
  const auto counter = [&] {
    text += field("block", number(e.block)) + field("counter", number(e.counter));
    text += field("raw", number(e.raw)) + field("total", number(e.total));
  };
  switch (e.kind) {
    case ORM_EVENT_EDGE:
      text += field("line", number(e.line));
      text += field("edge", e.rising != 0 ? "\"rising\"" : "\"falling\"");
      text += field("line_seq", number(e.line_seq));
      break;
    case ORM_EVENT_COUNTER:
      counter();
      text += field("ambiguous", flag(e.ambiguous != 0));
      break;
    case ORM_EVENT_STATE:
      if (e.source == ORM_SOURCE_COUNTER) {
        counter();
      } else {
        text += field("lines", number(e.lines)) + field("lines_mask", number(e.lines_mask));
      }
      break;
    case ORM_EVENT_LOST:
      text += field("lost", number(e.lost));
      break;
    default:
      break;
  }
  return text + "}";
}

std::string EventRows::stamp(std::int64_t mono) const {
  // A time at or before the start shows as zero, which also keeps the cast to unsigned from
  // wrapping.
  const std::int64_t since = mono > start_ ? mono - start_ : 0;
  const auto us = static_cast<std::uint64_t>(since) / 1000;
  char text[40];
  std::snprintf(text, sizeof text, "%4" PRIu64 ".%06" PRIu64 " s  ", us / 1'000'000,
                us % 1'000'000);
  return text;
}

std::string EventRows::image(std::uint64_t lines) const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "0x";
  // At most 8 bytes, as the image is a 64-bit value and a longer shift would be undefined. With
  // two bytes, 0x104 prints as 0x0104.
  for (std::size_t byte = lineBytes_ < 8 ? lineBytes_ : 8; byte-- > 0;) {
    text += kDigits[(lines >> (8 * byte + 4)) & 0xF];
    text += kDigits[(lines >> (8 * byte)) & 0xF];
  }
  return text;
}

std::string EventRows::marks(const OrmEvent& e) {
  std::string text;
  if (e.late != 0) {
    char gap[48];
    std::snprintf(gap, sizeof gap, "  late (gap %.3f ms)", static_cast<double>(e.gap_ns) / 1e6);
    text += gap;
  }
  if (e.kind == ORM_EVENT_COUNTER && e.ambiguous != 0) text += "  ambiguous";
  return text;
}

// Turns the gathered edges into one row and ends the gathering, so a second call gives nothing.
// The edges of the last poll wait here until another event comes or this is called. changes_
// counts rows, not edges.
std::string EventRows::pending() {
  if (!gathering_) return {};
  gathering_ = false;
  ++changes_;
  std::string row = stamp(poll_.t_mono_ns) + image(before_) + " -> " + image(lines_);
  if (!up_.empty()) row += "  up:" + up_;
  if (!down_.empty()) row += "  down:" + down_;
  return row + marks(poll_) + "\n";
}

std::string EventRows::add(const OrmEvent& e) {
  std::string text;
  // Edges with the same t_mono_ns belong to one row. Any other event first releases that row, so
  // the rows keep the order of the events.
  if (gathering_ && (e.kind != ORM_EVENT_EDGE || e.t_mono_ns != poll_.t_mono_ns)) text = pending();
  // The first event other than a loss sets the zero of the time column.
  if (!started_ && e.kind != ORM_EVENT_LOST) {
    started_ = true;
    start_ = e.t_mono_ns;
  }
  switch (e.kind) {
    case ORM_EVENT_EDGE: {
      if (!gathering_) {
        gathering_ = true;
        poll_ = e;
        // Saved before the first edge is applied: it is the left side of the row's arrow.
        before_ = lines_;
        up_.clear();
        down_.clear();
      }
      const std::uint64_t bit = std::uint64_t{1} << (e.line & 63);
      lines_ = e.rising != 0 ? lines_ | bit : lines_ & ~bit;
      (e.rising != 0 ? up_ : down_) += ' ' + std::to_string(e.line);
      break;
    }
    case ORM_EVENT_STATE:
      if (e.source == ORM_SOURCE_COUNTER) {
        text += stamp(e.t_mono_ns) + "counter " + number(e.block) + ":" + number(e.counter) +
                " = " + number(e.raw) + "  total " + number(e.total) + marks(e) + "\n";
      } else {
        // A state replaces the image outright, so later edges build on it; it does not count as a
        // change.
        lines_ = e.lines;
        text += stamp(e.t_mono_ns) + image(e.lines) + marks(e) + "\n";
      }
      break;
    case ORM_EVENT_COUNTER:
      text += stamp(e.t_mono_ns) + "counter " + number(e.block) + ":" + number(e.counter) + " = " +
              number(e.raw) + "  total " + number(e.total) + marks(e) + "\n";
      break;
    case ORM_EVENT_DEPARTED:
      text += stamp(e.t_mono_ns) + "the board left\n";
      break;
    case ORM_EVENT_ARRIVED:
      text += stamp(e.t_mono_ns) + "the board is back\n";
      break;
    case ORM_EVENT_LOST:
      text += stamp(e.t_mono_ns) + number(e.lost) + " events lost\n";
      break;
    // Other kinds add no row of their own, though they may have released a gathered one above.
    default:
      break;
  }
  return text;
}

}  // namespace recording
