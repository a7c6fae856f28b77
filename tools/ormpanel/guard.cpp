// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormpanel/guard.h"

#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "tools/ormpanel/page_files.h"

namespace ormpanel {
namespace {

// Judges a request before any routing and works out which Host values name this server.
// checkRequest takes facts the caller has pulled out of the request and runs its checks in a fixed
// order; the first that fails supplies the status, and an empty result lets the request go on. The
// listen scope found from a bound socket steers allowedHosts, whose lower-case list is what the
// Host check searches. The functions share no state, so each answer depends on the arguments and
// the page file table alone.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  return out;
}

// The token a request carries, if any.
std::optional<std::string_view> carriedToken(const RequestFacts& request) {
  // An Authorization header settles the matter alone: with another scheme or an empty token the
  // result is nothing, and the query token is not looked at.
  if (request.authorization) {
    constexpr std::string_view kBearer = "bearer ";
    const std::string_view value = *request.authorization;
    // The scheme matches in either case while the token keeps its own: "BEARER aBc" yields "aBc".
    if (value.size() > kBearer.size() && lower(value.substr(0, kBearer.size())) == kBearer)
      return value.substr(kBearer.size());
    return std::nullopt;
  }
  if (request.accessToken && request.path == "/api/events") return request.accessToken;
  return std::nullopt;
}

}  // namespace

ListenScope listenScope(const sockaddr& address) {
  if (address.sa_family == AF_INET) {
    // Copied rather than cast, so the reference must have a whole sockaddr_in, or sockaddr_in6
    // below, behind it.
    sockaddr_in in{};
    std::memcpy(&in, &address, sizeof in);
    const std::uint32_t ip = ntohl(in.sin_addr.s_addr);
    if (ip == INADDR_ANY) return ListenScope::any;
    return (ip >> 24) == 127 ? ListenScope::loopback : ListenScope::network;
  }
  if (address.sa_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, &address, sizeof in6);
    if (IN6_IS_ADDR_UNSPECIFIED(&in6.sin6_addr)) return ListenScope::any;
    if (IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr)) return ListenScope::loopback;
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr) && in6.sin6_addr.s6_addr[12] == 127)
      return ListenScope::loopback;
  }
  return ListenScope::network;
}

std::vector<std::string> allowedHosts(std::string_view address, unsigned port, ListenScope scope,
                                      const std::vector<std::string>& extraNames) {
  const std::string suffix = std::string(":").append(std::to_string(port));
  std::vector<std::string> hosts;
  const auto add = [&](std::string_view name) {
    // Port 8420 adds just "localhost:8420", as the loop breaks after one turn; port 80 adds
    // "localhost:80" and "localhost". The search drops repeats, such as a loopback address that is
    // also added by name.
    for (const std::string& host : {lower(name) + suffix, lower(name)}) {
      if (std::ranges::find(hosts, host) == hosts.end()) hosts.push_back(host);
      if (port != 80) break;
    }
  };
  if (scope != ListenScope::any) add(address);
  if (scope != ListenScope::network) {
    add("127.0.0.1");
    add("localhost");
    add("[::1]");
  }
  for (const std::string& name : extraNames) add(name);
  return hosts;
}

bool sameSecret(std::string_view a, std::string_view b) {
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  const std::size_t length = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < length; ++i) {
    // The shorter string is padded with zeros, so "ab" and "ab" plus a zero byte differ only
    // through the length flag set above.
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    difference = static_cast<unsigned char>(difference | (x ^ y));
  }
  return difference == 0;
}

bool isCanonicalPath(std::string_view path) {
  if (path == "/") return true;
  if (!path.starts_with('/')) return false;
  for (const char c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') return false;
  while (!path.empty()) {
    // Each turn starts at a '/'. For "/api/" the second turn has nothing after the slash, and that
    // empty segment is what refuses a trailing '/'.
    path.remove_prefix(1);  // the '/'
    const std::string_view segment = path.substr(0, path.find('/'));
    if (segment.empty() || segment == "." || segment == "..") return false;
    path.remove_prefix(segment.size());
  }
  return true;
}

bool isPagePath(std::string_view path) {
  if (path == "/") return true;
  return path.starts_with('/') && path.find('/', 1) == std::string_view::npos &&
         findPageFile(path.substr(1)) != nullptr;
}

// Unknown methods count as writes, so they meet the stricter checks.
bool isWrite(std::string_view method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

std::optional<Outcome> checkRequest(const GuardSettings& settings, const RequestFacts& request) {
  if (request.repeatedHeader)
    return errorOutcome(400, std::string("The request has more than one ")
                                 .append(*request.repeatedHeader)
                                 .append(" header."));
  if (!isCanonicalPath(request.path))
    return errorOutcome(400,
                        "The path is not in canonical form (an empty, '.' or '..' segment, or a "
                        "trailing '/').");
  if (request.headerCount > settings.maxHeaders)
    return errorOutcome(431, "The request has too many header fields.");
  if (!request.host ||
      std::ranges::find(settings.hosts, lower(*request.host)) == settings.hosts.end())
    return errorOutcome(403, "The Host header does not name this server.");

  const std::optional<std::string_view> token = carriedToken(request);
  // Also worked out for page paths, because the Origin check below uses it; with no token
  // configured it stays false.
  const bool tokenValid = settings.token && token && sameSecret(*token, *settings.token);
  if (settings.token && !isPagePath(request.path) && !tokenValid) {
    Outcome refusal =
        errorOutcome(401, token ? "The token is wrong." : "A bearer token is needed.");
    return refusal;
  }
  // Every body within the one bound, known before a byte of it is read: a
  // chunked body is read by the router, which stops at the bound.
  if (request.transferEncoding && lower(*request.transferEncoding) != "chunked")
    return errorOutcome(501, "Only a chunked transfer coding is understood.");
  if (request.contentLength) {
    std::size_t length = 0;
    const std::string_view text = *request.contentLength;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (text.empty() || error == std::errc::invalid_argument || end != text.data() + text.size())
      return errorOutcome(400, "The Content-Length is not a number.");
    // On overflow from_chars still consumes the digits but leaves length at 0, so the error code
    // must be tested too: thirty nines give 413, not 400.
    if (error == std::errc::result_out_of_range || length > settings.maxBody)
      return errorOutcome(413, "The request body is too large.");
    if (request.transferEncoding)
      return errorOutcome(400, "A request may not have both Content-Length and Transfer-Encoding.");
  }
  if (!isWrite(request.method)) return std::nullopt;
  if (settings.readOnly) return errorOutcome(403, "The panel is read-only.");
  // A request without Origin passes. Otherwise scheme, name and port must all match the Host,
  // unless a valid token came along.
  if (request.origin && !tokenValid && lower(*request.origin) != "http://" + lower(*request.host))
    return errorOutcome(403, "Requests from other sites may not change the boards.");
  // Only PUT and POST take a body; the router answers other methods 405 with Allow.
  if (request.method != "PUT" && request.method != "POST") return std::nullopt;
  const std::string type = request.contentType ? lower(*request.contentType) : std::string();
  if (type != "application/json" && !type.starts_with("application/json;"))
    return errorOutcome(415, "The body must be JSON (Content-Type: application/json).");
  return std::nullopt;
}

}  // namespace ormpanel
