/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// ormmqtt's settings: the command line, and a TOML file (--config) whose keys
// are the same names. The file's words come first, so the command line wins.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/common/presets/presets_file.h"
#include "tools/ormmqtt/board_side.h"

namespace ormmqtt {

// Which counters are watched: every counter of every block, none, or a list.
struct CounterChoice {
  bool all = true;
  std::vector<CounterId> listed;  // when not all: these (none when empty)
};

struct Options {
  std::string host = "localhost";
  int port = 1883;
  std::optional<std::string> username;
  std::optional<std::string> passwordFile;
  std::optional<std::string> tlsCa;
  std::optional<std::string> tlsCert;
  std::optional<std::string> tlsKey;
  std::optional<std::string> clientId;  // default: "ormmqtt-" and the node id
  std::string nodeId;                   // default: the host name, made topic-safe
  std::string baseTopic = "ormel";
  std::string discoveryPrefix = "homeassistant";
  bool discovery = true;
  std::chrono::microseconds interval{50'000};
  // How often new boards are looked for. A watched board's departure and
  // return are seen by its watch at once; looking costs the poll loop time.
  std::chrono::milliseconds rescan{10'000};
  std::vector<std::string> boards;  // empty: every board
  CounterChoice counters;
  bool readOnly = false;
  int keepalive = 5;  // seconds; the broker takes a silent bridge for dead after 1.5 times this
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

// The command line (without the program's name). `hostName` is the default
// node id before it is made topic-safe. A --config file is read here.
ParsedOptions parseOptions(const std::vector<std::string_view>& args, std::string_view hostName);

extern const std::string_view kUsage;
extern const std::string_view kHelpText;

}  // namespace ormmqtt
