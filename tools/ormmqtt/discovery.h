/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// Home Assistant's MQTT discovery: per board a device (via the bridge's own
// device), a switch per output line, a binary_sensor per input line, and two
// sensors per watched counter (its total and its frequency). Each line has a
// config topic per kind: the kind it is not gets an empty retained payload,
// which removes an entity left from when the line was the other way round.
#pragma once

#include <string>
#include <vector>

#include "tools/ormmqtt/board_side.h"
#include "tools/ormmqtt/publication.h"
#include "tools/ormmqtt/topics.h"

namespace ormmqtt {

struct DiscoveryContext {
  std::string prefix;     // "homeassistant"
  std::string nodeId;     // topic-safe
  std::string version;    // the bridge's software version
  bool readOnly = false;  // then outputs are binary_sensors too: nothing takes commands
  const Topics* topics = nullptr;
};

// The id of the bridge's device, which every board's device is via.
std::string bridgeDeviceId(const DiscoveryContext& context);
// The id of a board's device: from its serial number, else node and location.
std::string boardDeviceId(const DiscoveryContext& context, const BoardView& board);

// The bridge's own entity (its connectivity): a device for via_device.
Publication bridgeConfig(const DiscoveryContext& context);
// Every config topic of the board with its payload (removals first).
std::vector<Publication> boardConfigs(const DiscoveryContext& context, const BoardView& board);

}  // namespace ormmqtt
