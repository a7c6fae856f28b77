// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormpanel/guard.h"

#include <algorithm>
#include <cctype>

namespace ormpanel {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  return out;
}

bool isLoopbackOrAny(std::string_view address) {
  return address.starts_with("127.") || address == "[::1]" || address == "localhost" ||
         address == "0.0.0.0" || address == "[::]";
}

// The token a request carries, if any.
std::optional<std::string_view> carriedToken(const RequestFacts& request) {
  if (request.authorization) {
    constexpr std::string_view kBearer = "bearer ";
    const std::string_view value = *request.authorization;
    if (value.size() > kBearer.size() && lower(value.substr(0, kBearer.size())) == kBearer)
      return value.substr(kBearer.size());
    return std::nullopt;
  }
  if (request.accessToken && request.path == "/api/events") return request.accessToken;
  return std::nullopt;
}

bool needsToken(std::string_view path) {
  return path.starts_with("/api/") || path == "/api" || path == "/metrics";
}

}  // namespace

std::vector<std::string> allowedHosts(std::string_view address, unsigned port,
                                      const std::vector<std::string>& extraNames) {
  const std::string suffix = std::string(":").append(std::to_string(port));
  std::vector<std::string> hosts;
  const auto add = [&](std::string_view name) {
    std::string host = lower(name) + suffix;
    if (std::ranges::find(hosts, host) == hosts.end()) hosts.push_back(std::move(host));
  };
  if (address != "0.0.0.0" && address != "[::]") add(address);
  if (isLoopbackOrAny(address)) {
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
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    difference = static_cast<unsigned char>(difference | (x ^ y));
  }
  return difference == 0;
}

bool isWrite(std::string_view method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

std::optional<Outcome> checkRequest(const GuardSettings& settings, const RequestFacts& request) {
  if (request.headerCount > settings.maxHeaders)
    return errorOutcome(431, "The request has too many header fields.");
  if (!request.host ||
      std::ranges::find(settings.hosts, lower(*request.host)) == settings.hosts.end())
    return errorOutcome(403, "The Host header does not name this server.");

  const std::optional<std::string_view> token = carriedToken(request);
  const bool tokenValid = settings.token && token && sameSecret(*token, *settings.token);
  if (settings.token && needsToken(request.path) && !tokenValid) {
    Outcome refusal =
        errorOutcome(401, token ? "The token is wrong." : "A bearer token is needed.");
    return refusal;
  }
  if (!isWrite(request.method)) return std::nullopt;
  if (settings.readOnly) return errorOutcome(403, "The panel is read-only.");
  if (request.origin && !tokenValid && lower(*request.origin) != "http://" + lower(*request.host))
    return errorOutcome(403, "Requests from other sites may not change the boards.");
  const std::string type = request.contentType ? lower(*request.contentType) : std::string();
  if (type != "application/json" && !type.starts_with("application/json;"))
    return errorOutcome(415, "The body must be JSON (Content-Type: application/json).");
  return std::nullopt;
}

}  // namespace ormpanel
