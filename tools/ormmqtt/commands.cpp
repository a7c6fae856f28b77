// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormmqtt/commands.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "tools/common/numbers.h"
#include "tools/ormmqtt/topics.h"

namespace ormmqtt {
namespace {

constexpr unsigned kMaxLine = 8 * 8 - 1;  // the library's images hold at most 8 bytes
constexpr unsigned kMaxBlock = 63;
constexpr unsigned kMaxMode = 5;  // the 8254's modes 0-5

// Splits at each slash and keeps empty levels, so "a//set" gives "a", "" and "set". It stops after
// nine parts, which bounds the work on a long topic; the longest command has five, so a topic cut
// short here cannot match one. The parts are views into the topic and must not outlive it.
std::vector<std::string_view> levels(std::string_view topic) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (parts.size() <= 8) {
    const std::size_t slash = topic.find('/', start);
    // Without a further slash the count is npos - start, which substr() limits to the rest of the
    // text.
    parts.push_back(topic.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Text that is blank throughout gives an empty view; otherwise the result is a view into the
// caller's text.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Changes ASCII letters only and so does not depend on the locale.
std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

std::optional<unsigned> index(std::string_view text, unsigned max) {
  // Plain decimal only in a topic: "01" or "0x1" would name a line twice.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  // Testing each character first keeps signs, blanks and base prefixes away from parseNumber(),
  // which also serves the payloads where 0xaa is welcome. So "7" gives 7, while "07", "+7" and
  // "0x7" give nothing.
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  const auto value = tools::parseNumber(text, max);
  if (!value) return std::nullopt;
  return static_cast<unsigned>(*value);
}

using Json = nlohmann::json;

// The payload as a JSON object of only the allowed keys; or the refusal.
std::variant<Json, Refusal> jsonObject(std::string_view payload,
                                       std::initializer_list<std::string_view> allowed) {
  // With exceptions off, bad input comes back as a discarded value, which must be tested before
  // any other use.
  Json value = Json::parse(payload, nullptr, false);
  if (value.is_discarded()) return Refusal{"The payload is not valid JSON."};
  if (!value.is_object()) return Refusal{"The payload must be a JSON object."};
  for (const auto& [key, item] : value.items()) {
    // An unknown key refuses the whole command, so a misspelt "tristat" is reported instead of
    // being passed over while the default applies.
    bool known = false;
    for (std::string_view name : allowed) known = known || key == name;
    if (!known) return Refusal{"Unknown key '" + key.substr(0, 32) + "'."};
  }
  return value;
}

// A whole number no greater than max from a JSON value; the refusal otherwise.
std::variant<std::uint64_t, Refusal> jsonNumber(const Json& object, const char* key,
                                                std::uint64_t max) {
  // at() throws if the key is missing, so callers test contains() first for each key.
  const Json& item = object.at(key);
  // Numbers are judged by their JSON type: 5 passes, while -1, 5.0 and "5" are refused. A whole
  // number too large for 64 bits is parsed as floating point and so is refused here too.
  if (!item.is_number_unsigned() && !(item.is_number_integer() && item.get<std::int64_t>() >= 0))
    return Refusal{std::string("'") + key + "' must be a whole number from 0."};
  const auto value = item.get<std::uint64_t>();
  if (value > max)
    return Refusal{std::string("'") + key + "' is out of range (at most " + std::to_string(max) +
                   ")."};
  return value;
}

std::variant<Command, Refusal> lineCommand(std::string board, std::string_view number,
                                           std::string_view payload) {
  const auto line = index(number, kMaxLine);
  if (!line) return Refusal{"No line '" + std::string(number.substr(0, 8)) + "'."};
  // Trimming and upper-casing make " on\n" equal to ON. Apart from that the word must match
  // exactly, so "01" or "true" is refused.
  const std::string word = upper(trimmed(payload));
  if (word == "ON" || word == "1") return Command{std::move(board), SetLine{*line, true}};
  if (word == "OFF" || word == "0") return Command{std::move(board), SetLine{*line, false}};
  return Refusal{"A line is set with ON, OFF, 1 or 0."};
}

// Accepts any 64-bit value, since the board's width is not known here; the bridge refuses one that
// has bits above the board's lines.
std::variant<Command, Refusal> linesCommand(std::string board, std::string_view payload) {
  const auto value = tools::parseNumber(trimmed(payload), ~std::uint64_t{0});
  if (!value) return Refusal{"The lines are set with a whole number (170, 0xaa, 0b10101010)."};
  return Command{std::move(board), SetLines{*value}};
}

std::variant<Command, Refusal> configCommand(std::string board, std::string_view payload) {
  // The variant owns the JSON that object refers to below, so it has to live until the end of the
  // function.
  auto parsed = jsonObject(payload, {"outputs", "lines", "tristate"});
  if (auto* refusal = std::get_if<Refusal>(&parsed)) return *refusal;
  const Json& object = std::get<Json>(parsed);
  if (!object.contains("outputs")) return Refusal{"'outputs' is missing."};
  // Only outputs is required. A key left out keeps the default of LineConfig and does not mean "as
  // it is now": {"outputs": 1} asks for byte 0 as output, a line image of 0 and no tristate.
  Configure configure;
  auto outputs = jsonNumber(object, "outputs", 0xff);
  if (auto* refusal = std::get_if<Refusal>(&outputs)) return *refusal;
  configure.config.outputs = static_cast<unsigned>(std::get<std::uint64_t>(outputs));
  if (object.contains("lines")) {
    auto lines = jsonNumber(object, "lines", ~std::uint64_t{0});
    if (auto* refusal = std::get_if<Refusal>(&lines)) return *refusal;
    configure.config.lines = std::get<std::uint64_t>(lines);
  }
  if (object.contains("tristate")) {
    if (!object.at("tristate").is_boolean()) return Refusal{"'tristate' must be true or false."};
    configure.config.tristate = object.at("tristate").get<bool>();
  }
  return Command{std::move(board), configure};
}

std::variant<Command, Refusal> counterCommand(std::string board, std::string_view blockText,
                                              std::string_view counterText,
                                              std::string_view payload) {
  const auto block = index(blockText, kMaxBlock);
  // A block has counters 0, 1 and 2, so the limit is the same for every board; the block number is
  // checked against the board later.
  const auto counter = index(counterText, 2);
  if (!block || !counter)
    return Refusal{"No counter '" + std::string(blockText.substr(0, 8)) + "/" +
                   std::string(counterText.substr(0, 8)) + "'."};
  auto parsed = jsonObject(payload, {"mode", "load"});
  if (auto* refusal = std::get_if<Refusal>(&parsed)) return *refusal;
  const Json& object = std::get<Json>(parsed);
  if (!object.contains("mode")) return Refusal{"'mode' is missing."};
  SetCounter set;
  set.id = {*block, *counter};
  auto mode = jsonNumber(object, "mode", kMaxMode);
  if (auto* refusal = std::get_if<Refusal>(&mode)) return *refusal;
  set.mode = static_cast<unsigned>(std::get<std::uint64_t>(mode));
  // Without the key, load stays empty, which the board side can tell apart from a load of 0.
  if (object.contains("load")) {
    auto load = jsonNumber(object, "load", 0xffff);
    if (auto* refusal = std::get_if<Refusal>(&load)) return *refusal;
    set.load = static_cast<std::uint16_t>(std::get<std::uint64_t>(load));
  }
  return Command{std::move(board), set};
}

}  // namespace

std::variant<Command, Refusal> parseCommand(std::string_view topicBelowNode,
                                            std::string_view payload) {
  // Size and NUL are checked before anything is parsed, so the functions for the single commands
  // can rely on at most kMaxPayloadSize bytes without a NUL.
  if (payload.size() > kMaxPayloadSize)
    return Refusal{"The payload is longer than " + std::to_string(kMaxPayloadSize) + " bytes."};
  if (payload.find('\0') != std::string_view::npos) return Refusal{"The payload holds a NUL byte."};
  const std::vector<std::string_view> parts = levels(topicBelowNode);
  if (parts.size() < 3 || parts.back() != "set") return Refusal{"Not a command topic."};
  std::string board(parts[0]);
  // Only a name that topicSafe() leaves unchanged is accepted. The bridge compares it with names
  // made for topics, so one that would be altered is refused here already.
  if (board.empty() || topicSafe(board) != board) return Refusal{"No board of that name."};
  // The number of levels is part of each match: "b/line/3/set" has four, and "b/line/set" with
  // three is refused, as is "b/lines/3/set".
  if (parts.size() == 4 && parts[1] == "line") return lineCommand(board, parts[2], payload);
  if (parts.size() == 3 && parts[1] == "lines") return linesCommand(board, payload);
  if (parts.size() == 3 && parts[1] == "config") return configCommand(board, payload);
  if (parts.size() == 5 && parts[1] == "counter")
    return counterCommand(board, parts[2], parts[3], payload);
  return Refusal{"Not a command topic."};
}

}  // namespace ormmqtt
