// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormpanel/board_json.h"

#include <chrono>

namespace ormpanel {

// Turns board and counter states into JSON objects with a fixed set of keys, where null marks a
// value that is not known. boardJson builds its counter list through counterJson, which can also
// be used alone and therefore names the board itself. The functions keep no state; wallSeconds
// supplies a wall-clock time as a plain number.
nlohmann::json counterJson(const BoardState& board, const CounterState& counter) {
  nlohmann::json json{{"board", board.name}, {"block", counter.block}, {"counter", counter.counter},
                      {"mode", nullptr},     {"load", nullptr},        {"value", nullptr}};
  if (counter.mode) json["mode"] = *counter.mode;
  if (counter.load) json["load"] = *counter.load;
  if (counter.read) json["value"] = counter.value;
  // The 64-bit total and the frequency counted from it (null when the mode
  // is not known or not countable, or before the first gate closed).
  json["total"] = counter.total ? nlohmann::json(*counter.total) : nlohmann::json(nullptr);
  json["frequency"] =
      counter.frequency ? nlohmann::json(*counter.frequency) : nlohmann::json(nullptr);
  json["frequency_uncertainty"] =
      counter.frequency ? nlohmann::json(counter.frequencyUncertainty) : nlohmann::json(nullptr);
  json["ambiguous"] = counter.ambiguous;
  return json;
}

nlohmann::json boardJson(const BoardState& board) {
  // Made an array explicitly: a default json value is null, and a board without counters should
  // give [].
  nlohmann::json counters = nlohmann::json::array();
  for (const CounterState& counter : board.counters) {
    nlohmann::json entry = counterJson(board, counter);
    // The enclosing object already names the board.
    entry.erase("board");
    counters.push_back(std::move(entry));
  }
  return nlohmann::json{
      {"name", board.name},
      {"key", board.key},
      {"index", board.index ? nlohmann::json(*board.index) : nlohmann::json(nullptr)},
      {"location", board.location},
      {"serial", board.serial},
      {"model", board.model},
      {"product_id", board.productId},
      {"dio_bytes", board.dioBytes},
      {"counter_blocks", board.counterBlocks},
      {"lines", board.lines},
      {"outputs", board.outputs},
      {"tristate", board.tristate},
      {"connected", board.connected},
      {"error", board.error},
      {"counters", std::move(counters)},
  };
}

// Counts whole microseconds before dividing, so 1,500,000 gives 1.5. The system clock can be set
// back, so differences are no measure of elapsed time.
double wallSeconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) /
         1e6;
}

}  // namespace ormpanel
