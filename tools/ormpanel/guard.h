/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The checks every request passes before it reaches the API: a path in
// canonical form (the router sees the very path the checks saw), a Host
// header naming this server (no DNS rebinding), the bearer token when one is
// set (for everything but the page's own files), and for a request that
// changes a board: not read-only, from the page's own origin or carrying the
// token (no cross-site requests), with a JSON body.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/ormpanel/outcome.h"

namespace ormpanel {

struct GuardSettings {
  std::vector<std::string> hosts;  // the Host values accepted ("127.0.0.1:8420", ...)
  std::optional<std::string> token;
  bool readOnly = false;
  std::size_t maxHeaders = 64;
  std::size_t maxBody = 4096;
};

// What the guard looks at in a request.
struct RequestFacts {
  std::string_view method;
  std::string_view path;
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> authorization;  // the Authorization header
  std::optional<std::string_view> accessToken;    // ?access_token= (event streams only)
  std::optional<std::string_view> contentType;
  std::optional<std::string_view> contentLength;
  std::optional<std::string_view> transferEncoding;
  std::size_t headerCount = 0;
  // A header that decides where a request goes, who sends it or how long its
  // body is, found more than once (the first such name): two values would
  // leave the checks and the router free to read different ones.
  std::optional<std::string_view> repeatedHeader;
};

// The headers a request may carry once at most.
inline constexpr std::string_view kSingleHeaders[] = {
    "Host", "Origin", "Authorization", "Content-Type", "Content-Length", "Transfer-Encoding"};

// Where a bound socket listens: this machine only, every address, or an
// address other machines reach.
enum class ListenScope { loopback, any, network };
ListenScope listenScope(const sockaddr& address);

// The Host values naming a server at `address` (an IPv4 address, a bracketed
// IPv6 address or a name, as given) on `port`: that one unless a wildcard,
// and for a socket bound to loopback or to every address also 127.0.0.1,
// localhost and [::1]; plus `extraNames`. On port 80 each also without the
// port (a browser leaves the default port out).
std::vector<std::string> allowedHosts(std::string_view address, unsigned port, ListenScope scope,
                                      const std::vector<std::string>& extraNames);

// Equal strings, in a time that depends on their lengths only.
bool sameSecret(std::string_view a, std::string_view b);

// True for a decoded path in the one form the router takes: "/" or
// "/segment/.../segment", no empty, "." or ".." segment, no trailing '/', no
// backslash or control character.
bool isCanonicalPath(std::string_view path);

// True for the paths of the page's own files ("/", "/panel.js" ...): they hold
// no data and need no token.
bool isPagePath(std::string_view path);

// True for the methods that change a board.
bool isWrite(std::string_view method);

// The refusal, or nothing when the request may go on.
std::optional<Outcome> checkRequest(const GuardSettings& settings, const RequestFacts& request);

}  // namespace ormpanel
