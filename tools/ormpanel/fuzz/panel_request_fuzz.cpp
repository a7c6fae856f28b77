// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// libFuzzer target: arbitrary bytes as one HTTP request (method, target,
// header lines, body) handed to the panel's checks and routes, as the server
// hands them, on the simulated bus with a Tavro and a Brodny. Besides the
// sanitizers' checks (any finding stops the run) it traps when a board
// changed although the request should not have changed it, by a reading of
// its own (below, independent of the guard's):
// - a read-only panel never changes a board;
// - a board changes only for a PUT, on a path with no empty, '.' or '..'
//   segment, naming this server in its one Host header;
// - with a token, only for a request whose Authorization carries it.
//
// The input: a first byte choosing the panel (bit 0: with a token, bit 1:
// read-only), then "METHOD TARGET\n", header lines "Name: value\n" up to an
// empty line, and the body.
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/vendor_id.h"
#include "host/sim/sim_bus.h"
#include "tools/ormpanel/board_owner.h"
#include "tools/ormpanel/events.h"
#include "tools/ormpanel/guard.h"
#include "tools/ormpanel/http_api.h"
#include "tools/ormpanel/metrics.h"

namespace {

using namespace ormpanel;

constexpr std::string_view kToken = "fuzz-t0ken";
constexpr std::string_view kHost = "127.0.0.1:8420";

struct Panels {
  Metrics metrics;
  EventHub events{4, 64};
  std::unique_ptr<BoardOwner> owner;
  std::vector<std::unique_ptr<PanelServer>> servers;  // by the input's first byte & 3

  Panels() {
    sim::bus().reset();
    sim::bus().plugProgrammed(ORM_VENDOR_ID, 0x8001);  // Tavro: 32 lines, counters
    sim::bus().plugProgrammed(ORM_VENDOR_ID, 0x8030);  // Brodny: 16 lines
    OwnerSettings settings;
    settings.interval = std::chrono::milliseconds(5);
    owner = std::make_unique<BoardOwner>(settings, events, metrics);
    owner->waitForFirstPoll();
    for (int mode = 0; mode < 4; ++mode) {
      GuardSettings guard;
      guard.hosts = allowedHosts("127.0.0.1", 8420, ListenScope::loopback, {});
      if ((mode & 1) != 0) guard.token = std::string(kToken);
      guard.readOnly = (mode & 2) != 0;
      servers.push_back(
          std::make_unique<PanelServer>(guard, ServerLimits{}, *owner, events, metrics));
    }
  }
};

// What a write can change, board by board.
using BoardMark = std::tuple<std::string, std::uint64_t, unsigned, bool,
                             std::vector<std::tuple<unsigned, unsigned, int, int>>>;

std::vector<BoardMark> marks(const Snapshot& snapshot) {
  std::vector<BoardMark> out;
  for (const BoardState& board : snapshot.boards) {
    std::vector<std::tuple<unsigned, unsigned, int, int>> counters;
    for (const CounterState& c : board.counters)  // a read puts one in use: no change
      if (c.mode || c.load)
        counters.emplace_back(c.block, c.counter, c.mode ? static_cast<int>(*c.mode) : -1,
                              c.load ? static_cast<int>(*c.load) : -1);
    out.emplace_back(board.key, board.lines, board.outputs, board.tristate, std::move(counters));
  }
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool plainPath(std::string_view path) {
  if (!path.starts_with('/')) return false;
  const std::string slashed = std::string(path) + "/";
  return slashed.find("//") == std::string::npos && slashed.find("/./") == std::string::npos &&
         slashed.find("/../") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Panels panels;
  if (size < 1) return 0;
  const int mode = data[0] & 3;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  httplib::Request request;
  const auto line = [&text] {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view out = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (out.ends_with('\r')) out.remove_suffix(1);
    return out;
  };
  const std::string_view first = line();
  const std::size_t space = first.find(' ');
  if (space == std::string_view::npos) return 0;
  request.method = std::string(first.substr(0, space));
  request.target = std::string(first.substr(space + 1));
  const std::size_t query = request.target.find('?');
  request.path = httplib::detail::decode_url(request.target.substr(0, query), false);
  if (query != std::string::npos)
    httplib::detail::parse_query_text(request.target.substr(query + 1), request.params);
  while (!text.empty()) {
    const std::string_view header = line();
    if (header.empty()) break;
    const std::size_t colon = header.find(':');
    if (colon == std::string_view::npos) return 0;
    std::string_view value = header.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    request.headers.emplace(std::string(header.substr(0, colon)), std::string(value));
  }
  request.body = std::string(text);
  if (request.body.size() > 4096) return 0;  // the server reads no more

  const std::vector<BoardMark> before = marks(*panels.owner->snapshot());
  httplib::Response response;
  panels.servers[static_cast<std::size_t>(mode)]->handle(request, response);
  const std::vector<BoardMark> after = marks(*panels.owner->snapshot());
  if (before == after) return 0;

  if ((mode & 2) != 0) __builtin_trap();  // read-only
  const auto hosts = request.headers.equal_range("Host");
  if (request.method != "PUT" || !plainPath(request.path) ||
      std::distance(hosts.first, hosts.second) != 1 ||
      (lower(hosts.first->second) != kHost && lower(hosts.first->second) != "localhost:8420" &&
       lower(hosts.first->second) != "[::1]:8420"))
    __builtin_trap();
  if ((mode & 1) != 0) {
    const auto found = request.headers.find("Authorization");
    if (found == request.headers.end() || lower(found->second.substr(0, 7)) != "bearer " ||
        found->second.substr(7) != kToken)
      __builtin_trap();
  }
  return 0;
}
