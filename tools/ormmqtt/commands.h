/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The one front door for commands: a command topic (below BASE/NODE/) and its
// payload become a command, or a refusal that says why. Nothing here knows
// the boards; what depends on a board (its line count, its counter blocks)
// is checked against it before anything is written.
//
//   BOARD/line/N/set      ON, OFF, 1 or 0 (blanks around and case ignored)
//   BOARD/lines/set       the whole line image: 170, 0xaa or 0b10101010
//   BOARD/config/set      {"outputs": BYTEMASK, "lines": VALUE, "tristate": false}
//   BOARD/counter/B/C/set {"mode": 0-5, "load": 0-65535}   ("load" optional)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tools/ormmqtt/board_side.h"

namespace ormmqtt {

// Longer payloads are refused unread.
constexpr std::size_t kMaxPayloadSize = 256;

struct SetLine {
  unsigned line = 0;
  bool high = false;
};
struct SetLines {
  std::uint64_t value = 0;
};
struct Configure {
  LineConfig config;
};
struct SetCounter {
  CounterId id;
  unsigned mode = 0;
  std::optional<std::uint16_t> load;
};
using Action = std::variant<SetLine, SetLines, Configure, SetCounter>;

struct Command {
  std::string board;  // the board's name in the topic (topic-safe)
  Action action;
};
struct Refusal {
  std::string reason;  // a sentence
};

std::variant<Command, Refusal> parseCommand(std::string_view topicBelowNode,
                                            std::string_view payload);

}  // namespace ormmqtt
