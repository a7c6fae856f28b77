// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/common/presets/preset_plan.h"

#include <algorithm>
#include <limits>

#include "common/board_models.h"
#include "tools/common/numbers.h"

namespace presets {
namespace {

// Finds the preset that applies to a board and turns it into a plan of requests. The board's shape
// comes from the model table or from the caller; presetFor picks a table of the file for it, and
// checkPreset measures that table's values against the shape. Values arrive as signed 64-bit
// numbers straight from the file and are narrowed to the plan's small fields after their range
// checks. Nothing is sent from here: the result is either a plan or a list of problems.
constexpr std::int64_t kMaxCounter = 2;
constexpr std::int64_t kMaxMode = 5;  // the 8254's modes
constexpr std::int64_t kMaxCount = 0xFFFF;

// The largest value of `bits` bits (bits up to 64).
std::uint64_t widest(unsigned bits) {
  // A shift by 64 would be undefined, so the full width is a case of its own.
  return bits >= 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << bits) - 1;
}

// Negative values stay decimal, since as unsigned hexadecimal -1 would read 0xffffffffffffffff.
std::string number(std::int64_t value) {
  return value < 0 ? std::to_string(value) : tools::hex(static_cast<std::uint64_t>(value), 0);
}

}  // namespace

// The name must match the table's spelling exactly, case included; boardKeyOf stores model names
// in that spelling.
std::optional<BoardShape> modelShape(std::string_view model) {
  for (const models::ModelRow& row : models::kModels)
    if (row.name == model)
      return BoardShape{std::string(row.name), row.dioBytes, row.counterBlocks, {}, {}};
  return std::nullopt;
}

std::vector<BoardShape> allModelShapes() {
  std::vector<BoardShape> shapes;
  for (const models::ModelRow& row : models::kModels)
    shapes.push_back({std::string(row.name), row.dioBytes, row.counterBlocks, {}, {}});
  return shapes;
}

Choice presetFor(const PresetsFile& file, const BoardShape& board) {
  // The result points into file.presets, so the file must outlive the Choice and its list must not
  // change meanwhile. An empty text finds nothing, which keeps a board without a serial number
  // from matching by it.
  const auto find = [&](BoardKey::Kind kind, const std::string& text) -> const Preset* {
    if (text.empty()) return nullptr;
    const auto found = std::ranges::find(file.presets, BoardKey{kind, text}, &Preset::key);
    return found == file.presets.end() ? nullptr : &*found;
  };
  const Preset* atLocation = find(BoardKey::Kind::location, board.location);
  const Preset* bySerial = find(BoardKey::Kind::serial, board.serial);
  // Two matches are a conflict even if both tables hold the same settings; the model's table is
  // not consulted then.
  if (atLocation != nullptr && bySerial != nullptr) return {atLocation, bySerial};
  if (atLocation != nullptr) return {atLocation, nullptr};
  if (bySerial != nullptr) return {bySerial, nullptr};
  return {find(BoardKey::Kind::model, board.model), nullptr};
}

// Gathers the problems of the whole preset instead of stopping at the first, so that one run can
// show them together.
Checked checkPreset(const Preset& preset, const BoardShape& board) {
  Checked result;
  Plan& plan = result.plan;
  const auto problem = [&](unsigned line, std::string reason) {
    result.problems.push_back({line, std::move(reason)});
  };
  const unsigned lineCount = 8 * board.dioBytes;
  const bool linesSet = preset.outputs || preset.lines || preset.tristate;
  if (linesSet && board.dioBytes == 0) {
    // One message stands for all three keys, at the line of the first one present in this order.
    const unsigned line = preset.outputs ? preset.outputs->line
                          : preset.lines ? preset.lines->line
                                         : preset.tristate->line;
    problem(line, "it has no digital lines (outputs, lines and tristate need them)");
  } else if (linesSet) {
    // One of the three keys is enough for a configuration request; the others then go out with the
    // plan's defaults, outputs 0 and tristate false.
    plan.configure = true;
    // Bit n of the mask is byte n; the mask has 8 bits, so bytes 8 and up
    // cannot be outputs.
    const unsigned maskBytes = std::min(board.dioBytes, 8u);
    if (preset.outputs) {
      const std::int64_t outputs = preset.outputs->value;
      // With 2 bytes the mask may be 0 to 0x03, so 0x04, which names byte 2, is refused.
      if (outputs < 0 || static_cast<std::uint64_t>(outputs) > widest(maskBytes))
        problem(preset.outputs->line, "outputs " + number(outputs) + " names bytes beyond its " +
                                          std::to_string(maskBytes) + " (0 to " +
                                          tools::hex(widest(maskBytes), 2) + ")");
      else
        plan.outputs = static_cast<std::uint8_t>(outputs);
    }
    if (preset.lines) {
      const std::int64_t lines = preset.lines->value;
      // The sign is tested first because with 64 lines the limit is the largest 64-bit value, and
      // a negative number cast to unsigned would pass.
      if (lines < 0 || static_cast<std::uint64_t>(lines) > widest(lineCount))
        problem(preset.lines->line, "lines " + number(lines) + " do not fit its " +
                                        std::to_string(lineCount) + " lines (0 to " +
                                        tools::hex(widest(lineCount), 0) + ")");
      // Set even after a problem was noted, which does no harm because the plan is emptied at the
      // end.
      plan.writeLines = true;
      plan.lines = static_cast<std::uint64_t>(lines);
    }
    if (preset.tristate) plan.tristate = preset.tristate->value;
  }
  for (std::size_t i = 0; i < preset.counters.size(); ++i) {
    const CounterPreset& c = preset.counters[i];
    if (board.counterBlocks == 0) {
      problem(c.line, "it has no counter blocks");
      continue;
    }
    // Comparing this count after the checks tells whether this counter had a problem, whatever
    // earlier ones had.
    const std::size_t before = result.problems.size();
    if (c.block < 0 || c.block >= static_cast<std::int64_t>(board.counterBlocks))
      problem(c.line, "block " + std::to_string(c.block) + " is beyond its counter blocks (0 to " +
                          std::to_string(board.counterBlocks - 1) + ")");
    if (c.counter < 0 || c.counter > kMaxCounter)
      problem(c.line, "counter " + std::to_string(c.counter) + " is not 0, 1 or 2");
    if (c.mode < 0 || c.mode > kMaxMode)
      problem(c.line, "mode " + std::to_string(c.mode) + " is not an 8254 mode (0 to 5)");
    if (c.load && (*c.load < 0 || *c.load > kMaxCount))
      problem(c.line, "load " + std::to_string(*c.load) + " is not a count (0 to 65535)");
    // Compares with earlier entries as written in the file, including those that were refused
    // themselves.
    for (std::size_t j = 0; j < i; ++j) {
      const CounterPreset& earlier = preset.counters[j];
      if (earlier.block == c.block && earlier.counter == c.counter)
        problem(c.line, "block " + std::to_string(c.block) + " counter " +
                            std::to_string(c.counter) + " is set at line " +
                            std::to_string(earlier.line) + " already");
    }
    // The narrowing casts below depend on this skip: a load of 65536 would otherwise become 0.
    if (result.problems.size() != before) continue;
    CounterStep step{static_cast<std::uint8_t>(c.block), static_cast<std::uint8_t>(c.counter),
                     static_cast<std::uint8_t>(c.mode), std::nullopt};
    if (c.load) step.load = static_cast<std::uint16_t>(*c.load);
    plan.counters.push_back(step);
  }
  // A single problem empties the plan, so that a caller who overlooks the list finds no requests
  // in it.
  if (!result.problems.empty()) result.plan = Plan{};
  return result;
}

}  // namespace presets
