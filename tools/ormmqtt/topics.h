/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The topic tree under BASE/NODE/ and the names in it. A name taken from
// outside (a host name, a location, a serial number) is made topic-safe once:
// every character but ASCII letters, digits, '_' and '-' becomes '_', so it
// holds no level separator or wildcard and Home Assistant takes it as an id.
#pragma once

#include <string>
#include <string_view>

#include "tools/ormmqtt/board_side.h"

namespace ormmqtt {

std::string topicSafe(std::string_view name);

// A board's name in the topics: its key made topic-safe ("1-2.3" -> "1-2_3",
// "serial:PN-7" -> "serial_PN-7").
inline std::string boardTopicName(std::string_view key) {
  return topicSafe(key);
}

class Topics {
 public:
  Topics(std::string base, std::string node) : root_(std::move(base) + "/" + std::move(node)) {}

  const std::string& root() const { return root_; }
  std::string availability() const { return root_ + "/availability"; }
  std::string error() const { return root_ + "/error"; }
  std::string board(std::string_view name) const { return root_ + "/" + std::string(name); }
  std::string boardAvailability(std::string_view name) const {
    return board(name) + "/availability";
  }
  std::string description(std::string_view name) const { return board(name) + "/description"; }
  std::string events(std::string_view name) const { return board(name) + "/events"; }
  std::string line(std::string_view name, unsigned line) const {
    return board(name) + "/line/" + std::to_string(line);
  }
  std::string lines(std::string_view name) const { return board(name) + "/lines"; }
  std::string counter(std::string_view name, CounterId id) const {
    return board(name) + "/counter/" + std::to_string(id.block) + "/" + std::to_string(id.counter);
  }
  std::string counterTotal(std::string_view name, CounterId id) const {
    return counter(name, id) + "/total";
  }
  std::string counterFrequency(std::string_view name, CounterId id) const {
    return counter(name, id) + "/frequency";
  }
  // A command topic: a state topic and "/set".
  static std::string set(std::string topic) { return topic + "/set"; }
  // The subscriptions that bring every command.
  std::string commandFilters(int which) const;
  static constexpr int kCommandFilters = 4;

 private:
  std::string root_;
};

}  // namespace ormmqtt
