// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormsim/board_choice.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <vector>

#include "common/board_models.h"

namespace ormsim {
namespace {

// Turns the text that names boards to plug into a model, state, count, place and serial number,
// and turns product IDs back into words. parseBoardChoice cuts the text from the right, '#' first
// and then '@', and leaves the part with colons to parseModelStateCount. Both hand bad text back
// as a message in the result, with no choice set. Model names are compared without regard to
// letter case.
constexpr unsigned kMaxCount = 31;

bool sameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // tolower is undefined for negative values other than EOF, which a plain char above 0x7F can
    // be.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::optional<models::ModelRow> productNamed(std::string_view name) {
  for (const models::ModelRow& p : models::catalogueOrder())
    if (sameName(p.name, name)) return p;
  return std::nullopt;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

BoardChoiceResult parseModelStateCount(std::string_view text);

std::optional<std::uint16_t> rawProductID(std::uint16_t programmedID) {
  const models::ModelRow* model = models::findProgrammed(programmedID);
  if (model == nullptr) return std::nullopt;
  return model->rawProductID;
}

BoardChoiceResult parseBoardChoice(std::string_view text) {
  std::string serial;
  // The serial number is cut off first, so it may itself hold '@' or ':'.
  if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    serial = text.substr(hash + 1);
    text = text.substr(0, hash);
    if (serial.empty()) return {std::nullopt, "'#' needs the board's serial number"};
  }
  std::optional<host::DeviceLocation> place;
  if (const std::size_t at = text.find('@'); at != std::string_view::npos) {
    place = host::parseLocationName(text.substr(at + 1));
    if (!place)
      return {std::nullopt,
              std::string("'")
                  .append(text.substr(at + 1))
                  .append("' is not a place on the bus (BUS-PORT.PORT..., as 1-2.3)")};
    text = text.substr(0, at);
  }
  BoardChoiceResult result = parseModelStateCount(text);
  if (!result.choice) return result;
  if (place && result.choice->count != 1)
    return {std::nullopt, "a place holds one board: '@' goes with no count"};
  result.choice->place = place;
  result.choice->serial = std::move(serial);
  return result;
}

BoardChoiceResult parseModelStateCount(std::string_view text) {
  std::array<std::string_view, 3> parts{};
  std::size_t n = 0;
  for (std::string_view rest = text;; ++n) {
    const std::size_t colon = rest.find(':');
    // Tested before the write, so a fourth part never lands outside the array. After the loop n is
    // the index of the last part: "tavro:raw:2" leaves it at 2.
    if (n == parts.size()) return {std::nullopt, "too many ':' in '" + std::string(text) + "'"};
    parts[n] = rest.substr(0, colon);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  const std::optional<models::ModelRow> product = productNamed(parts[0]);
  if (!product)
    return {std::nullopt,
            "unknown model '" + std::string(parts[0]) + "' (models: " + modelNames() + ")"};
  // Raw is the default where the model has a raw product ID; the parts that follow may change it.
  BoardChoice choice{*product, product->rawProductID.has_value(), 1, {}, {}};
  for (std::size_t i = 1; i <= n; ++i) {
    const std::string_view part = parts[i];
    unsigned count = 0;
    // The number is tried on every part, but its result matters only once both words are ruled
    // out. Comparing end with the part's end refuses "2x". The parts may come in either order, and
    // a later one replaces an earlier: "tavro:2:3" gives 3.
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), count);
    if (sameName(part, "raw")) {
      choice.raw = true;
    } else if (sameName(part, "programmed")) {
      choice.raw = false;
    } else if (error == std::errc{} && end == part.data() + part.size() && count >= 1 &&
               count <= kMaxCount) {
      choice.count = count;
    } else {
      return {std::nullopt, std::string("'").append(part).append(
                                "' is neither raw, programmed nor a count of boards (1 to 31)")};
    }
  }
  // Checked after the loop because only the last word on the state counts.
  if (choice.raw && !product->rawProductID)
    return {std::nullopt, lower(product->name) +
                              " boards exist only programmed: the loader has no firmware for them"};
  return {choice, {}};
}

std::string describeIdentity(std::uint16_t productID) {
  if (const models::ModelRow* product = models::findProgrammed(productID))
    return std::string(product->name) + ", programmed";
  if (const models::ModelRow* model = models::findRaw(productID))
    return std::string(model->name) + ", raw";
  char text[32];
  std::snprintf(text, sizeof text, "unknown product 0x%04x", productID);
  return text;
}

std::string modelNames() {
  std::string names;
  for (const models::ModelRow& p : models::catalogueOrder()) {
    if (!names.empty()) names += ' ';
    names += lower(p.name);
  }
  return names;
}

std::string rawModelNames() {
  std::vector<std::string> names;
  for (const models::ModelRow& model : models::kModels)
    if (model.rawProductID) names.push_back(lower(model.name));
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The last of several names is joined by "and", the others by commas; a single name gets
    // neither.
    if (i != 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace ormsim
