// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormpanel/options.h"

#include <cctype>
#include <string>

#include "tools/common/numbers.h"

namespace ormpanel {

// Turns the command line into exactly one of four outcomes: filled options, a help request, a
// version request or a usage error. Arguments are read left to right over the defaults in Options,
// and the first help, version or error ends the reading, so later arguments are not looked at.
// Single values are checked as they are met, while the rule tying the two client limits together
// waits until the end. Nothing is printed or opened here; the caller acts on the result.
const std::string_view kUsage =
    "usage: ormpanel [--listen ADDR:PORT] [--token-file FILE] [--read-only] [--interval TIME]\n"
    "                [--rescan TIME] [--history SECONDS] [--max-connections N]\n"
    "                [--max-event-clients N] [--host-name NAME]... [--presets FILE]\n"
    "       ormpanel --help | --version\n";

// The text starts with a newline, which leaves a blank line after kUsage when both are printed.
// The defaults named in it repeat those in Options by hand, so change both together.
const std::string_view kHelpText = R"(
ormpanel: the boards of this host in a web page, a JSON API and Prometheus
metrics. Open http://127.0.0.1:8420/ in a browser.

  --listen ADDR:PORT       where to listen (127.0.0.1:8420); [::1]:PORT for IPv6,
                           port 0 for any free port. An address other than a
                           loopback one needs --token-file.
  --token-file FILE        a bearer token (the file's first line): every
                           request but those for the page's files must carry
                           it (Authorization: Bearer TOKEN)
  --read-only              serve the page, the API's reads and the metrics; no
                           request changes a board
  --interval TIME          how often the boards are polled (20ms); a number with
                           us, ms or s
  --rescan TIME            how often the boards are looked for again while none
                           leaves (1s)
  --history SECONDS        how long line changes are kept for download (60)
  --max-connections N      connections open at once (160); past it the one
                           idling longest goes, or else: 503
  --max-event-clients N    event-stream clients at once (100); past it: 503
  --host-name NAME         another name the server is reached by (repeatable):
                           the Host header must give one of the server's names
  --presets FILE           the presets file (/etc/ormel/boards.toml, read at
                           start-up): each board shows whether it matches its
                           preset, which "apply preset" sends
  --help, --version        this text; the version

API: GET /api/boards, GET /api/boards/BOARD, PUT /api/boards/BOARD/lines,
PUT /api/boards/BOARD/lines/LINE, PUT /api/boards/BOARD/config,
POST /api/boards/BOARD/preset,
GET|PUT /api/boards/BOARD/counters/BLOCK/COUNTER,
GET /api/boards/BOARD/history?format=csv|vcd&seconds=N, GET /api/events,
GET /metrics. BOARD is an index (0), a location (1-2.3) or serial:NUMBER.
)";

namespace {

std::optional<std::uint64_t> wholeNumber(std::string_view text, std::uint64_t max) {
  return tools::parseNumber(text, max);
}

// "20ms", "0.5s", "500us", or a bare number of milliseconds.
std::optional<std::chrono::microseconds> duration(std::string_view text) {
  // A final digit means no unit was given: "20" becomes "20ms", while "0.5s" passes unchanged. The
  // empty check must come first, since back() needs a character, and the cast keeps isdigit() from
  // getting a negative value.
  const bool bare = !text.empty() && std::isdigit(static_cast<unsigned char>(text.back())) != 0;
  const auto time = tools::parseDuration(bare ? std::string(text) + "ms" : std::string(text));
  if (!time) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::microseconds>(*time);
}

}  // namespace

std::string socketAddress(std::string_view address) {
  // Only a full pair of brackets is removed: "[::1]" gives "::1", and other text comes back as it
  // was. The size check guards front() and back() against an empty address.
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
    return std::string(address.substr(1, address.size() - 2));
  return std::string(address);
}

ParsedOptions parseOptions(const std::vector<std::string_view>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") return HelpRequest{};
    if (arg == "--version") return VersionRequest{};
    if (arg == "--read-only") {
      options.readOnly = true;
      continue;
    }
    // An option with a value must be named both here and in the chain below: missing here it is
    // unknown, missing there it would be accepted and ignored.
    const bool takesValue = arg == "--listen" || arg == "--token-file" || arg == "--interval" ||
                            arg == "--rescan" || arg == "--history" || arg == "--max-connections" ||
                            arg == "--max-event-clients" || arg == "--host-name" ||
                            arg == "--presets";
    if (!takesValue) return UsageError{"unknown option '" + std::string(arg) + "'"};
    if (i + 1 >= args.size()) return UsageError{std::string(arg) + " needs a value"};
    // Steps past the value, so it is not read as an option itself, even when it looks like one.
    const std::string_view value = args[++i];
    const auto bad = [&] {
      return UsageError{"cannot read '" + std::string(value) + "' for " + std::string(arg)};
    };
    if (arg == "--listen") {
      // The last colon splits off the port: "[::1]:8420" gives "[::1]" and "8420". A colon at 0 is
      // refused because front() and back() below need a non-empty address.
      const std::size_t colon = value.rfind(':');
      if (colon == std::string_view::npos || colon == 0) return bad();
      const std::string_view address = value.substr(0, colon);
      const bool bracketed = address.front() == '[';
      if (bracketed != (address.back() == ']')) return bad();
      // An IPv6 address without brackets is ambiguous: "::1:8420" would split into "::1" and 8420,
      // so it is refused.
      if (!bracketed && address.find(':') != std::string_view::npos) return bad();
      const auto port = wholeNumber(value.substr(colon + 1), 65535);
      if (!port) return bad();
      options.address = std::string(address);
      options.port = static_cast<int>(*port);
    } else if (arg == "--token-file") {
      options.tokenFile = std::string(value);
    } else if (arg == "--presets") {
      if (value.empty() || value.find('\0') != std::string_view::npos) return bad();
      options.presets = std::string(value);
      // Records that the path was given by the user, even if it equals the default one.
      options.presetsNamed = true;
    } else if (arg == "--interval" || arg == "--rescan") {
      const auto time = duration(value);
      if (!time || *time < std::chrono::milliseconds(1) || *time > std::chrono::seconds(60))
        return UsageError{std::string(arg) + " takes a time from 1ms to 60s, not '" +
                          std::string(value) + "'"};
      if (arg == "--interval") {
        options.interval = *time;
      } else {
        // The cast drops part milliseconds, so 1500us becomes 1ms; the 1ms minimum above keeps the
        // result from reaching zero.
        options.rescan = std::chrono::duration_cast<std::chrono::milliseconds>(*time);
      }
    } else if (arg == "--history") {
      const auto seconds = wholeNumber(value, 3600);
      // Zero parses as a number, so it needs its own test.
      if (!seconds || *seconds == 0) return bad();
      options.historySeconds = static_cast<unsigned>(*seconds);
    } else if (arg == "--max-connections" || arg == "--max-event-clients") {
      const auto count = wholeNumber(value, 4096);
      if (!count || *count == 0) return bad();
      (arg == "--max-connections" ? options.maxConnections : options.maxEventClients) = *count;
    } else if (arg == "--host-name") {
      if (value.empty()) return bad();
      // Names add up over repeated options, while for the other options the last value wins.
      options.hostNames.emplace_back(value);
    }
  }
  // Checked after the loop because the two options may come in either order. Defaults count too:
  // --max-connections 100 alone is refused, as the event clients' default is 100, while 101
  // passes.
  if (options.maxEventClients >= options.maxConnections)
    return UsageError{"--max-event-clients must be below --max-connections (the page needs some)"};
  return options;
}

}  // namespace ormpanel
