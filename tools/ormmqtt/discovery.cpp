// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormmqtt/discovery.h"

#include <nlohmann/json.hpp>

namespace ormmqtt {
namespace {

using Json = nlohmann::json;

// Compact JSON on one line. The replace handler puts U+FFFD where a string holds invalid UTF-8;
// the default handler would throw, and model, serial and location strings come from the boards.
std::string dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// With prefix "homeassistant", component "switch", node "lab" and object "b_line_0" this gives
// "homeassistant/switch/lab/b_line_0/config". The parts are joined unchecked, so each must already
// be fit for a topic.
std::string configTopic(const DiscoveryContext& context, std::string_view component,
                        const std::string& objectId) {
  return context.prefix + "/" + std::string(component) + "/" + context.nodeId + "/" + objectId +
         "/config";
}

// Home Assistant shows the entity as available only while both topics say so ("all"): the bridge's
// own and the board's. When the bridge goes offline, its one topic therefore takes the entities of
// every board with it. context.topics is dereferenced here and must be set.
Json availability(const DiscoveryContext& context, const std::string& boardName) {
  return Json{{"availability",
               Json::array({Json{{"topic", context.topics->availability()}},
                            Json{{"topic", context.topics->boardAvailability(boardName)}}})},
              {"availability_mode", "all"}};
}

Json device(const DiscoveryContext& context, const BoardView& board) {
  // The serial stands in only for a board without a location. A model "M" at "1-2.3" on node "lab"
  // is named "M 1-2.3 on lab".
  const std::string place = board.location.empty() ? "serial " + board.serial : board.location;
  // Json::array is spelled out because a bare one-element brace list could be taken as the string
  // itself instead of a list holding it.
  Json block{{"identifiers", Json::array({boardDeviceId(context, board)})},
             {"name", board.model + " " + place + " on " + context.nodeId},
             {"model", board.model},
             {"manufacturer", "Ormel"},
             {"via_device", bridgeDeviceId(context)}};
  return block;
}

}  // namespace

std::string bridgeDeviceId(const DiscoveryContext& context) {
  return "ormel_bridge_" + context.nodeId;
}

std::string boardDeviceId(const DiscoveryContext& context, const BoardView& board) {
  // A serial number alone makes the id, without the node, so the board stays the same device when
  // it moves to another port or host.
  if (!board.serial.empty()) return "ormel_serial_" + topicSafe(board.serial);
  // A location such as "1-2.3" can occur on several hosts, so here the node id keeps the ids
  // apart. The board's key is the last resort.
  return "ormel_" + context.nodeId + "_" +
         topicSafe(board.location.empty() ? board.key : board.location);
}

Publication bridgeConfig(const DiscoveryContext& context) {
  const std::string id = bridgeDeviceId(context);
  // The state topic is the bridge's availability topic itself, and no availability block is added:
  // a bridge that is gone then reads as "off" instead of as unavailable.
  Json config{{"name", "Bridge"},
              {"unique_id", id + "_connectivity"},
              {"device_class", "connectivity"},
              {"entity_category", "diagnostic"},
              {"state_topic", context.topics->availability()},
              {"payload_on", "online"},
              {"payload_off", "offline"},
              {"qos", 1},
              {"device",
               {{"identifiers", Json::array({id})},
                {"name", "ormmqtt " + context.nodeId},
                {"model", "ormmqtt"},
                {"manufacturer", "Ormel"},
                {"sw_version", context.version}}}};
  return {configTopic(context, "binary_sensor", context.nodeId + "_bridge"), dump(config), true};
}

// Topics are built from the board's key and unique ids from its device id, so the two can change
// independently. A board with two lines and one counter yields six publications: two removals, two
// line configs and two sensor configs, all retained.
std::vector<Publication> boardConfigs(const DiscoveryContext& context, const BoardView& board) {
  std::vector<Publication> removals;
  std::vector<Publication> configs;
  const std::string name = boardTopicName(board.key);
  const std::string deviceId = boardDeviceId(context, board);
  const Json common = availability(context, name);
  const Json deviceBlock = device(context, board);
  for (unsigned line = 0; line < board.lineCount(); ++line) {
    // In read-only mode an output is announced as a binary_sensor as well, and its switch topic is
    // the one that gets emptied.
    const bool takesCommands = board.isOutput(line) && !context.readOnly;
    const std::string objectId = name + "_line_" + std::to_string(line);
    const std::string stateTopic = context.topics->line(name, line);
    Json config = common;
    config["name"] = "Line " + std::to_string(line);
    config["unique_id"] = deviceId + "_line_" + std::to_string(line);
    config["state_topic"] = stateTopic;
    // For a binary_sensor these are the values read from the state topic; for a switch they are
    // the values sent as commands, which is why state_on and state_off are added below.
    config["payload_on"] = "ON";
    config["payload_off"] = "OFF";
    config["qos"] = 1;
    config["device"] = deviceBlock;
    if (takesCommands) {
      config["command_topic"] = Topics::set(stateTopic);
      config["state_on"] = "ON";
      config["state_off"] = "OFF";
      // Commands must go out unretained, as the bridge takes no retained ones. With optimistic
      // off, the switch changes only when the state topic reports the new state, not when the
      // command is sent.
      config["retain"] = false;
      config["optimistic"] = false;
    }
    const char* kind = takesCommands ? "switch" : "binary_sensor";
    const char* other = takesCommands ? "binary_sensor" : "switch";
    removals.push_back({configTopic(context, other, objectId), "", true});
    configs.push_back({configTopic(context, kind, objectId), dump(config), true});
  }
  // Counters need no removals, since they are sensors in either mode. Block 0, counter 1 gives the
  // suffix "_counter_0_1" and the label "Counter 0:1".
  for (const CounterReading& counter : board.counters) {
    const std::string suffix =
        "_counter_" + std::to_string(counter.id.block) + "_" + std::to_string(counter.id.counter);
    const std::string label =
        "Counter " + std::to_string(counter.id.block) + ":" + std::to_string(counter.id.counter);
    Json total = common;
    total["name"] = label + " total";
    total["unique_id"] = deviceId + suffix + "_total";
    total["state_topic"] = context.topics->counterTotal(name, counter.id);
    // With this class Home Assistant takes a falling value as a counter that started again, not as
    // negative growth.
    total["state_class"] = "total_increasing";
    total["qos"] = 1;
    total["device"] = deviceBlock;
    configs.push_back(
        {configTopic(context, "sensor", name + suffix + "_total"), dump(total), true});
    Json frequency = common;
    frequency["name"] = label + " frequency";
    frequency["unique_id"] = deviceId + suffix + "_frequency";
    frequency["state_topic"] = context.topics->counterFrequency(name, counter.id);
    frequency["state_class"] = "measurement";
    frequency["unit_of_measurement"] = "Hz";
    frequency["device_class"] = "frequency";
    frequency["qos"] = 1;
    frequency["device"] = deviceBlock;
    configs.push_back(
        {configTopic(context, "sensor", name + suffix + "_frequency"), dump(frequency), true});
  }
  // Keeping the two lists apart until here puts every removal ahead of the first config.
  removals.insert(removals.end(), configs.begin(), configs.end());
  return removals;
}

}  // namespace ormmqtt
