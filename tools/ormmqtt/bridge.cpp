// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormmqtt/bridge.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "tools/common/presets/preset_plan.h"
#include "tools/ormmqtt/commands.h"

namespace ormmqtt {
namespace {

using Json = nlohmann::json;

// Topics and payloads echoed back by refuse() come from the broker and may hold bytes that are not
// valid UTF-8, or be cut inside a character. The replace handler puts U+FFFD there, where the
// default handler would throw. The -1 indent keeps the text on one line.
std::string dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The largest value that fits in the given number of bits: 3 bits give 7, 24 give 0xffffff. From
// 64 on the case is separate because shifting a 64-bit value by 64 is undefined. Zero bits give 0,
// so a value of 0 still passes a check against a board without lines, and callers must test
// dioBytes themselves.
std::uint64_t widest(unsigned bits) {
  return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
}

// Splits nanoseconds since 1970 into whole seconds for the calendar part and a remainder cut, not
// rounded, to microseconds: 1'500'000'999 gives 1970-01-01T00:00:01.500000Z.
std::string utcText(std::int64_t ns) {
  const std::time_t seconds = static_cast<std::time_t>(ns / 1'000'000'000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>((ns % 1'000'000'000) / 1000));
  return text;
}

// Three fixed decimals also decide what counts as a change: retained() compares texts, so two
// readings that print alike are sent once.
std::string frequencyText(double hz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", hz);
  return text;
}

// The table that is the board's preset, as the file says it, and whether it
// fits the board (one that does not is given nothing by `ormctl apply`).
Json presetOf(const presets::PresetsFile& file, const BoardView& board) {
  const presets::BoardShape shape{board.model, board.dioBytes, board.counterBlocks, board.location,
                                  board.serial};
  // No matching preset gives JSON null, which the description carries as it is.
  const presets::Choice choice = presets::presetFor(file, shape);
  if (choice.preset == nullptr) return nullptr;
  const presets::Preset& preset = *choice.preset;
  static constexpr const char* kKinds[] = {"location", "serial", "model"};
  // The kind indexes kKinds directly, so the enum must keep the order location, serial, model. The
  // settings start as null and are filled in only where the table gives them, so a reader can tell
  // "not set" from 0 or false.
  Json json{{"table", preset.key.header()}, {"by", kKinds[static_cast<int>(preset.key.kind)]},
            {"outputs", nullptr},           {"lines", nullptr},
            {"tristate", nullptr},          {"counters", Json::array()}};
  if (preset.outputs) json["outputs"] = preset.outputs->value;
  if (preset.lines) json["lines"] = preset.lines->value;
  if (preset.tristate) json["tristate"] = preset.tristate->value;
  for (const presets::CounterPreset& counter : preset.counters) {
    Json entry{{"block", counter.block}, {"counter", counter.counter}, {"mode", counter.mode}};
    if (counter.load) entry["load"] = *counter.load;
    json["counters"].push_back(std::move(entry));
  }
  // With a conflict the only problem listed is the clash of the two tables; the preset is checked
  // against the board's shape only when the choice is unambiguous. The board counts as fitted
  // exactly when this list ends up empty.
  Json problems = Json::array();
  if (choice.conflict != nullptr)
    problems.push_back(preset.key.header() + " and " + choice.conflict->key.header() +
                       " both name this board");
  else
    for (const presets::Problem& problem : presets::checkPreset(preset, shape).problems)
      problems.push_back(file.path + ":" + std::to_string(problem.line) + ": " + problem.reason);
  json["fits"] = problems.empty();
  json["problems"] = std::move(problems);
  return json;
}

// Builds the retained description. Its text doubles as the signature of the board's shape:
// publishBoards() sends the discovery configs again when it changes. Anything put here that varies
// from poll to poll would therefore resend them every time, which is why line states and counts
// stay out.
Json description(const BoardView& board, const presets::PresetsFile& presets) {
  std::string directions;  // line 0 first: O or I
  for (unsigned line = 0; line < board.lineCount(); ++line)
    directions += board.isOutput(line) ? 'O' : 'I';
  Json counters = Json::array();
  for (const CounterReading& counter : board.counters)
    counters.push_back(std::to_string(counter.id.block) + ":" + std::to_string(counter.id.counter));
  return Json{{"model", board.model},
              {"product_id", board.productId},
              {"location", board.location},
              {"serial", board.serial},
              {"lines", board.lineCount()},
              {"outputs", board.tristate ? 0U : board.outputs},
              {"tristate", board.tristate},
              {"directions", directions},
              {"counter_blocks", board.counterBlocks},
              {"counters", counters},
              {"preset", presetOf(presets, board)}};
}

}  // namespace

// The members are built in the order they are declared, settings_ before topics_. The topics must
// read settings_, since the parameter has been moved from by then.
Bridge::Bridge(BridgeSettings settings, BoardSide& boards, Log log)
    : settings_(std::move(settings)),
      boards_(boards),
      log_(std::move(log)),
      topics_(settings_.baseTopic, settings_.nodeId) {
  discovery_.prefix = settings_.discoveryPrefix;
  discovery_.nodeId = settings_.nodeId;
  discovery_.version = settings_.version;
  discovery_.readOnly = settings_.readOnly;
  // The context points at this object's own topics_, so a Bridge must stay where it was built: a
  // copy's context would still point into the first one.
  discovery_.topics = &topics_;
}

// The discovery prefix's status topic is added only with discovery on, the same condition under
// which message() acts on it.
std::vector<std::string> Bridge::subscriptions() const {
  std::vector<std::string> filters;
  for (int which = 0; which < Topics::kCommandFilters; ++which)
    filters.push_back(topics_.commandFilters(which));
  if (settings_.discovery) filters.push_back(settings_.discoveryPrefix + "/status");
  return filters;
}

void Bridge::retained(std::vector<Publication>& out, const std::string& topic, std::string payload,
                      bool force) {
  // A payload goes out if the topic is new to sent_, if the caller forces it, if it differs from
  // the last one, or if a command has put the topic in forced_. Sending it removes the topic from
  // forced_, so a command causes one extra message and not one at every poll. The payload is
  // copied into sent_ before it is moved into the message.
  auto [place, added] = sent_.try_emplace(topic);
  if (!added && !force && place->second == payload && !forced_.contains(topic)) return;
  forced_.erase(topic);
  place->second = payload;
  out.push_back({topic, std::move(payload), true});
}

void Bridge::discoveryFor(const BoardView& board, std::vector<Publication>& out, bool force) {
  if (!settings_.discovery) return;
  for (Publication& config : boardConfigs(discovery_, board))
    retained(out, config.topic, std::move(config.payload), force);
}

void Bridge::publishBoards(Clock::time_point now, std::vector<Publication>& out, bool force) {
  for (const BoardView& board : views_) {
    const std::string name = boardTopicName(board.key);
    const std::string descriptionTopic = topics_.description(name);
    std::string text = dump(description(board, settings_.presets));
    // The discovery configs follow from what the description says.
    const auto before = sent_.find(descriptionTopic);
    // This must be worked out before retained() runs, because that call moves text away and
    // overwrites the stored payload that before points to. Afterwards the two could no longer be
    // compared.
    const bool reshaped = before == sent_.end() || before->second != text;
    retained(out, descriptionTopic, std::move(text), force);
    if (force || reshaped) discoveryFor(board, out, force);
    // A board that has left sends only its description and "offline"; its line and counter topics
    // keep their last values. A topic of it in forced_ waits there until the board is back.
    if (board.connected) {
      for (unsigned line = 0; line < board.lineCount(); ++line)
        retained(out, topics_.line(name, line), ((board.lines >> line) & 1U) != 0 ? "ON" : "OFF",
                 force);
      if (board.dioBytes != 0)
        retained(out, topics_.lines(name), std::to_string(board.lines), force);
      auto& last = countersSent_[board.key];
      // A board without an entry gets the clock's epoch as its last time, so its counters are
      // normally due at once. When they are due, retained() still drops the values that have not
      // changed. With a period of 1000 ms and polls every 50 ms, about one poll in twenty looks at
      // them.
      const bool due = force || now - last >= settings_.counterPeriod;
      if (due && !board.counters.empty()) {
        last = now;
        for (const CounterReading& counter : board.counters) {
          retained(out, topics_.counterTotal(name, counter.id), std::to_string(counter.total),
                   force);
          retained(out, topics_.counterFrequency(name, counter.id),
                   frequencyText(counter.frequency), force);
        }
      }
    }
    // Availability last: when a board comes online its states are already there.
    retained(out, topics_.boardAvailability(name), board.connected ? "online" : "offline", force);
  }
}

std::vector<Publication> Bridge::connected(Clock::time_point now) {
  std::vector<Publication> out;
  // Forcing covers only what is published now. Clearing also forgets the line and counter topics
  // of boards that are not connected, so they are sent when the board returns even if their values
  // are the same as before.
  sent_.clear();
  retained(out, topics_.availability(), "online", true);
  if (settings_.discovery) {
    Publication config = bridgeConfig(discovery_);
    retained(out, config.topic, std::move(config.payload), true);
  }
  // The boards come from the views of the last poll; the hardware is not read here. Before the
  // first poll there are none, and the first poll then sends them all as new topics.
  publishBoards(now, out, true);
  return out;
}

std::vector<Publication> Bridge::poll(Clock::time_point now) {
  // Refilling views_ invalidates each BoardView pointer that boardNamed() gave out before.
  views_.clear();
  edges_.clear();
  boards_.poll(views_, edges_);
  std::vector<Publication> out;
  publishBoards(now, out, false);
  // The events follow the states of the same poll in the list. They are not retained and skip
  // retained(), so each edge is sent once, even when its text resembles an earlier one.
  for (const Edge& edge : edges_) {
    Json event{{"seq", edge.seq},
               {"line_seq", edge.lineSeq},
               {"type", "edge"},
               {"line", edge.line},
               {"edge", edge.rising ? "rising" : "falling"},
               {"t_mono_ns", edge.monoNs},
               {"t_utc", utcText(edge.utcNs)},
               {"gap_ns", edge.gapNs},
               {"late", edge.late}};
    out.push_back({topics_.events(boardTopicName(edge.key)), dump(event), false});
  }
  return out;
}

// Compares topic names, not keys, because a command carries only the name. If two keys gave the
// same name, the first view would win. The pointer leads into views_ and holds only until the next
// poll().
const BoardView* Bridge::boardNamed(std::string_view name) const {
  const auto found = std::ranges::find_if(
      views_, [&](const BoardView& b) { return boardTopicName(b.key) == name; });
  return found == views_.end() ? nullptr : &*found;
}

void Bridge::refuse(std::vector<Publication>& out, std::string_view topic, std::string_view payload,
                    const std::string& reason) {
  // The echoes are cut to 200 and 64 bytes, so a long message cannot make the log line or the
  // error message equally long.
  const std::string shownTopic(topic.substr(0, 200));
  log_("ormmqtt: refused a command on " + shownTopic + ": " + reason);
  out.push_back({topics_.error(),
                 dump(Json{{"topic", shownTopic},
                           {"payload", std::string(payload.substr(0, 64))},
                           {"error", reason}}),
                 false});
}

std::vector<Publication> Bridge::message(std::string_view topic, std::string_view payload,
                                         bool wasRetained, Clock::time_point now) {
  std::vector<Publication> out;
  // This topic lies outside the node's own root, so it has to be tested before the prefix check
  // below, which drops all else. It is also handled before the retained and read-only tests: a
  // retained "online" counts, and discovery works in read-only mode. Other payloads, such as
  // "offline", do nothing.
  if (settings_.discovery && topic == settings_.discoveryPrefix + "/status") {
    // Home Assistant has (re)started: it has forgotten what it was sent.
    if (payload == "online") {
      Publication config = bridgeConfig(discovery_);
      retained(out, config.topic, std::move(config.payload), true);
      for (const BoardView& board : views_) discoveryFor(board, out, true);
    }
    return out;
  }
  const std::string prefix = topics_.root() + "/";
  if (!topic.starts_with(prefix)) return out;
  if (wasRetained) {
    // A retained command would act again at every reconnection.
    log_("ormmqtt: a retained command on " + std::string(topic.substr(0, 200)) +
         " is not acted on");
    out.push_back({topics_.error(),
                   dump(Json{{"topic", std::string(topic.substr(0, 200))},
                             {"error", "A retained command is not acted on."}}),
                   false});
    return out;
  }
  if (settings_.readOnly) {
    if (!readOnlySaid_) log_("ormmqtt: read-only: commands are ignored");
    // The log line appears once per run; later commands are dropped silently, with nothing on the
    // error topic.
    readOnlySaid_ = true;
    return out;
  }
  auto parsed = parseCommand(topic.substr(prefix.size()), payload);
  if (const auto* refusal = std::get_if<Refusal>(&parsed)) {
    refuse(out, topic, payload, refusal->reason);
    return out;
  }
  const Command& command = std::get<Command>(parsed);
  // The board is looked up among the views of the last poll, so the checks below use the shape and
  // connection state seen then.
  const BoardView* board = boardNamed(command.board);
  if (board == nullptr) {
    refuse(out, topic, payload, "No board is named '" + command.board + "'.");
    return out;
  }
  if (!board->connected) {
    refuse(out, topic, payload, "Board " + command.board + " has left the bus.");
    return out;
  }
  // Copied because the view behind board is refilled by poll() at the end.
  const std::string name = boardTopicName(board->key);
  // Check against the board, then write; the state that follows acknowledges.
  WriteResult result;
  if (const auto* set = std::get_if<SetLine>(&command.action)) {
    if (set->line >= board->lineCount()) {
      refuse(out, topic, payload, "The board has no line " + std::to_string(set->line) + ".");
      return out;
    }
    result = boards_.setLine(board->key, set->line, set->high);
    // Forced even if the write failed or the line already had that level. Setting a line that is
    // ON to ON changes nothing, and without this the sender would see no state come back. After a
    // failure the next poll sends the state as it really is.
    forced_.insert(topics_.line(name, set->line));
  } else if (const auto* lines = std::get_if<SetLines>(&command.action)) {
    // The test for zero bytes is needed because widest(0) is 0 and would let the value 0 through.
    // On a 3-byte board there are 24 lines, so 0xffffff is accepted and 0x1000000 refused.
    if (board->dioBytes == 0 || lines->value > widest(board->lineCount())) {
      refuse(
          out, topic, payload,
          "The value does not fit the board's " + std::to_string(board->lineCount()) + " lines.");
      return out;
    }
    result = boards_.setLines(board->key, lines->value);
    forced_.insert(topics_.lines(name));
  } else if (const auto* configure = std::get_if<Configure>(&command.action)) {
    // outputs has one bit per byte and lines one bit per line, hence the two limits: with 3 bytes,
    // outputs goes up to 7 and lines up to 0xffffff.
    if (board->dioBytes == 0 || configure->config.outputs > widest(board->dioBytes) ||
        configure->config.lines > widest(board->lineCount())) {
      refuse(out, topic, payload,
             "The configuration does not fit the board's " + std::to_string(board->dioBytes) +
                 " bytes of lines.");
      return out;
    }
    result = boards_.configure(board->key, configure->config);
    forced_.insert(topics_.description(name));
  } else if (const auto* counter = std::get_if<SetCounter>(&command.action)) {
    // Only the block depends on the board; the parser has already limited the counter to 0-2 and
    // the mode to 0-5.
    if (counter->id.block >= board->counterBlocks) {
      refuse(out, topic, payload,
             "The board has no counter block " + std::to_string(counter->id.block) + ".");
      return out;
    }
    result = boards_.setCounter(board->key, counter->id, counter->mode, counter->load);
    // Without its entry the board's counters are due at the poll below, so the forced total need
    // not wait for the rest of counterPeriod. This makes the other watched counters due as well,
    // but only changed values are sent.
    countersSent_.erase(board->key);
    forced_.insert(topics_.counterTotal(name, counter->id));
  }
  if (result) {
    refuse(out, topic, payload, *result);
    return out;
  }
  // Polls at once instead of waiting for the next turn, so the answer to a command holds the
  // resulting states. It is a full poll: changes and edges of the other boards come along too and
  // must be passed on, since they will not be reported again.
  std::vector<Publication> after = poll(now);
  out.insert(out.end(), std::make_move_iterator(after.begin()),
             std::make_move_iterator(after.end()));
  return out;
}

}  // namespace ormmqtt
