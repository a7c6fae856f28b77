/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The bridge between the boards and the broker, without the network: it
// turns each poll of the boards into the messages that say what changed,
// and each message from the broker into a board write (or a refusal on the
// error topic). Retained messages are published only when their payload
// differs from what was last sent on the topic; after a (re)connection
// everything is sent again.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/presets/presets_file.h"
#include "tools/ormmqtt/board_side.h"
#include "tools/ormmqtt/discovery.h"
#include "tools/ormmqtt/publication.h"
#include "tools/ormmqtt/topics.h"

namespace ormmqtt {

struct BridgeSettings {
  std::string baseTopic = "ormel";
  std::string nodeId;
  std::string discoveryPrefix = "homeassistant";
  bool discovery = true;
  bool readOnly = false;
  std::string version;
  std::chrono::microseconds interval{50'000};
  // Counter totals and frequencies are sent at most this often per board.
  std::chrono::milliseconds counterPeriod{1000};
  // The presets file as read at start-up: each board's description names
  // the table that is its preset (or null).
  presets::PresetsFile presets;
};

using Log = std::function<void(const std::string&)>;

class Bridge {
 public:
  using Clock = std::chrono::steady_clock;

  Bridge(BridgeSettings settings, BoardSide& boards, Log log);

  const Topics& topics() const { return topics_; }
  // The topics to subscribe to after each connection.
  std::vector<std::string> subscriptions() const;

  // After a (re)connection: the bridge's availability, then every board's
  // description, availability and states, and the discovery configs.
  std::vector<Publication> connected(Clock::time_point now);
  // Polls the boards: what changed, and the edge events.
  std::vector<Publication> poll(Clock::time_point now);
  // A message from the broker: a command, or Home Assistant's status.
  std::vector<Publication> message(std::string_view topic, std::string_view payload,
                                   bool wasRetained, Clock::time_point now);
  // The bridge's availability as its last will and on a clean exit.
  Publication offline() const { return {topics_.availability(), "offline", true}; }

 private:
  void publishBoards(Clock::time_point now, std::vector<Publication>& out, bool force);
  void discoveryFor(const BoardView& board, std::vector<Publication>& out, bool force);
  void retained(std::vector<Publication>& out, const std::string& topic, std::string payload,
                bool force);
  void refuse(std::vector<Publication>& out, std::string_view topic, std::string_view payload,
              const std::string& reason);
  const BoardView* boardNamed(std::string_view name) const;

  BridgeSettings settings_;
  BoardSide& boards_;
  Log log_;
  Topics topics_;
  DiscoveryContext discovery_;

  std::vector<BoardView> views_;
  std::vector<Edge> edges_;
  std::map<std::string, std::string> sent_;  // retained topic -> the payload last sent
  std::map<std::string, Clock::time_point> countersSent_;  // board key -> when
  std::set<std::string> forced_;  // topics to send at the next poll even if unchanged
  bool readOnlySaid_ = false;
};

}  // namespace ormmqtt
