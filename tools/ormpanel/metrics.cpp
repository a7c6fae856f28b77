// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormpanel/metrics.h"

#include <cstdio>
#include <functional>
#include <optional>

namespace ormpanel {
namespace {

// Builds the text a Prometheus scrape reads, appending to one string from a board snapshot and the
// running totals. Each metric family gets its HELP and TYPE lines first, then its series, so a
// family with nothing to report still shows its header. Poll times arrive through observe() and
// are read by render(), both under the histogram's mutex; the request and discovery totals are
// atomics loaded one by one, so they need not belong to the same instant. Doubles go out with nine
// significant digits.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// The arguments are written unescaped, so the help text must hold no newline or backslash.
void header(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// One series for each connected board's counter that `value` gives a value
// (as text) for.
void counterSeries(std::string& out, const Snapshot& snapshot, std::string_view name,
                   const std::function<std::optional<std::string>(const CounterState&)>& value) {
  for (const BoardState& board : snapshot.boards) {
    // A board that left gives no counter series here, while ormel_board_connected still lists it
    // with 0.
    if (!board.connected) continue;
    for (const CounterState& counter : board.counters) {
      const std::optional<std::string> text = value(counter);
      // Without a value the series is absent for this scrape, which a reader can tell apart from a
      // real 0.
      if (!text) continue;
      out.append(name).append("{board=\"").append(escapeLabel(board.name));
      out.append("\",block=\"").append(std::to_string(counter.block));
      out.append("\",counter=\"").append(std::to_string(counter.counter)).append("\"} ");
      out.append(*text).append("\n");
    }
  }
}

}  // namespace

void PollHistogram::observe(std::chrono::nanoseconds duration) {
  const double seconds = std::chrono::duration<double>(duration).count();
  std::lock_guard lock(mutex_);
  ++count_;
  sum_ += seconds;
  // A duration is counted only in the first bucket whose bound it does not exceed: 3 ms goes under
  // 0.005 and nowhere else. One above 1 s fits no bucket and shows only in count_, and so in +Inf.
  for (std::size_t i = 0; i < kBounds.size(); ++i) {
    if (seconds <= kBounds[i]) {
      ++buckets_[i];
      break;
    }
  }
}

std::string PollHistogram::render(std::string_view name) const {
  // Held for the whole rendering, so buckets, sum and count describe the same set of polls.
  std::lock_guard lock(mutex_);
  std::string out;
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < kBounds.size(); ++i) {
    // Prometheus buckets are cumulative, so the separate counts are summed on the way: a single 3
    // ms poll gives 0 up to 0.002, then 1 from 0.005 on.
    cumulative += buckets_[i];
    out.append(name).append("_bucket{le=\"").append(number(kBounds[i])).append("\"} ");
    out.append(std::to_string(cumulative)).append("\n");
  }
  out.append(name).append("_bucket{le=\"+Inf\"} ").append(std::to_string(count_)).append("\n");
  out.append(name).append("_sum ").append(number(sum_)).append("\n");
  out.append(name).append("_count ").append(std::to_string(count_)).append("\n");
  return out;
}

std::string escapeLabel(std::string_view value) {
  std::string out;
  // One pass over the input, so a backslash added here is not escaped again: a"b becomes a\"b.
  for (const char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string renderMetrics(const Snapshot& snapshot, const Metrics& metrics) {
  std::string out;
  header(out, "ormel_board_connected", "gauge", "1 while the board is on the bus, 0 once it left.");
  for (const BoardState& board : snapshot.boards) {
    out.append("ormel_board_connected{board=\"").append(escapeLabel(board.name));
    out.append("\",model=\"").append(escapeLabel(board.model)).append("\"} ");
    out.append(board.connected ? "1\n" : "0\n");
  }
  header(out, "ormel_line", "gauge", "The level of a digital line (0 or 1) at the last poll.");
  for (const BoardState& board : snapshot.boards) {
    if (!board.connected) continue;
    const std::string prefix = "ormel_line{board=\"" + escapeLabel(board.name) + "\",line=\"";
    for (unsigned line = 0; line < board.lineCount(); ++line) {
      out.append(prefix).append(std::to_string(line)).append("\"} ");
      out.append(((board.lines >> line) & 1u) != 0 ? "1\n" : "0\n");
    }
  }
  // No "counter" in the name: a gauge must not read as a Prometheus counter.
  header(out, "ormel_8254_value", "gauge", "The last read of an 8254 counter in use.");
  counterSeries(out, snapshot, "ormel_8254_value", [](const CounterState& counter) {
    return counter.read ? std::optional(std::to_string(counter.value)) : std::nullopt;
  });
  header(out, "ormel_8254_counts_total", "counter",
         "Pulses an 8254 counter counted since the panel began watching it (64-bit, extended "
         "from the 16-bit count; starts again when the counter is set or the board returns).");
  counterSeries(out, snapshot, "ormel_8254_counts_total", [](const CounterState& counter) {
    return counter.total ? std::optional(std::to_string(*counter.total)) : std::nullopt;
  });
  header(out, "ormel_8254_frequency_hertz", "gauge",
         "The frequency an 8254 counter counted over the last gate, from its totals "
         "(absent while a gate may have missed whole wraps).");
  counterSeries(out, snapshot, "ormel_8254_frequency_hertz", [](const CounterState& counter) {
    return counter.frequency ? std::optional(number(*counter.frequency)) : std::nullopt;
  });
  header(out, "ormel_discovery_failing", "gauge",
         "1 while the last look for boards failed (the boards shown are as last known), else 0.");
  // The gauge follows the snapshot's error text: empty means the last look succeeded.
  out.append("ormel_discovery_failing ")
      .append(snapshot.discoveryError.empty() ? "0" : "1")
      .append("\n");
  header(out, "ormel_discovery_failures_total", "counter", "Looks for boards that failed.");
  out.append("ormel_discovery_failures_total ")
      .append(std::to_string(metrics.discoveryFailures.load()))
      .append("\n");
  header(out, "ormel_requests_total", "counter", "HTTP requests answered.");
  out.append("ormel_requests_total ").append(std::to_string(metrics.requests.load())).append("\n");
  header(out, "ormel_request_failures_total", "counter",
         "HTTP requests answered with an error status.");
  out.append("ormel_request_failures_total ")
      .append(std::to_string(metrics.failures.load()))
      .append("\n");
  header(out, "ormel_poll_seconds", "histogram", "Time of one poll of all boards.");
  out.append(metrics.pollTime.render("ormel_poll_seconds"));
  return out;
}

}  // namespace ormpanel
