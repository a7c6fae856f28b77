// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormpanel/board_names.h"

#include <algorithm>
#include <cctype>

namespace ormpanel {
namespace {

// Finds a board by index, serial number or location, the form of the name deciding which field is
// compared. The first match in the span wins.
constexpr std::string_view kSerialPrefix = "serial:";

// Three digits at most, so the index cannot overflow; "1234" is no index.
bool allDigits(std::string_view text) {
  return !text.empty() && text.size() <= 3 && std::ranges::all_of(text, [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
}

}  // namespace

std::optional<std::size_t> findBoard(std::span<const BoardState> boards, std::string_view name) {
  const auto position = [&](auto matches) -> std::optional<std::size_t> {
    const auto found = std::ranges::find_if(boards, matches);
    if (found == boards.end()) return std::nullopt;
    return static_cast<std::size_t>(found - boards.begin());
  };
  if (allDigits(name)) {
    int index = 0;
    for (const char c : name) index = 10 * index + (c - '0');
    // A board without an index equals no number.
    return position([&](const BoardState& b) { return b.index == index; });
  }
  if (name.starts_with(kSerialPrefix)) {
    const std::string_view serial = name.substr(kSerialPrefix.size());
    // An empty serial would match the first board that has none.
    if (serial.empty()) return std::nullopt;
    return position([&](const BoardState& b) { return b.serial == serial; });
  }
  // Tested after the prefix, so a serial number may contain '-'.
  if (name.find('-') != std::string_view::npos)
    return position([&](const BoardState& b) { return b.location == name; });
  return std::nullopt;
}

}  // namespace ormpanel
