/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// ormpanel's command line.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/common/presets/presets_file.h"

namespace ormpanel {

struct Options {
  std::string address = "127.0.0.1";  // as given: "127.0.0.1", "[::1]", "0.0.0.0" ...
  int port = 8420;
  std::optional<std::string> tokenFile;
  bool readOnly = false;
  std::chrono::microseconds interval{20'000};
  std::chrono::milliseconds rescan{1000};
  unsigned historySeconds = 60;
  std::size_t maxConnections = 160;
  std::size_t maxEventClients = 100;
  std::vector<std::string> hostNames;  // more names the Host header may give
  // The presets file; the default one may be absent (no board has a preset).
  std::string presets{presets::kDefaultPath};
  bool presetsNamed = false;
};

struct HelpRequest {};
struct VersionRequest {};
struct UsageError {
  std::string message;
};

using ParsedOptions = std::variant<Options, HelpRequest, VersionRequest, UsageError>;

ParsedOptions parseOptions(const std::vector<std::string_view>& args);

// The address as the socket takes it: "[::1]" -> "::1".
std::string socketAddress(std::string_view address);

extern const std::string_view kUsage;
extern const std::string_view kHelpText;

}  // namespace ormpanel
