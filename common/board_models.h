/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The board models of board_models.def as C++ values, and the lists derived
// from them: the loader's raw models in registration order, the catalogue in
// product-ID order, the library's search order.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace models {

struct ModelRow {
  std::string_view name;                      // as the library writes it
  std::optional<std::uint16_t> rawProductID;  // none: the board exists only programmed
  std::uint16_t programmedProductID;
  std::uint8_t dioBytes;       // digital I/O bytes, 8 lines each
  std::uint8_t counterBlocks;  // 8254 counter blocks, 3 counters each
  unsigned loaderOrder;        // raw models: place in the loader's registrations, from 1
};

// In the library's search order.
inline constexpr std::array kModels{
#define ORM_RAW_MODEL(Name, name, rawID, programmedID, dioBytes, counterBlocks, loaderOrder, \
                      image)                                                                 \
  ModelRow{#Name, rawID, programmedID, dioBytes, counterBlocks, loaderOrder},
#define ORM_PROGRAMMED_MODEL(Name, programmedID, dioBytes, counterBlocks) \
  ModelRow{#Name, std::nullopt, programmedID, dioBytes, counterBlocks, 0},
#include "common/board_models.def"
};

inline constexpr std::size_t kModelCount = kModels.size();
inline constexpr std::size_t kRawModelCount = static_cast<std::size_t>(
    std::ranges::count_if(kModels, [](const ModelRow& m) { return m.rawProductID.has_value(); }));

// The FX2 firmware's rule: a board comes back with bit 15 of its raw product
// ID set.
constexpr std::uint16_t programmedProductIDOf(std::uint16_t rawProductID) {
  return static_cast<std::uint16_t>(rawProductID | 0x8000u);
}

// The rows of the models the loader programs, in its registration order.
constexpr std::array<ModelRow, kRawModelCount> rawModelsInLoaderOrder() {
  std::array<ModelRow, kRawModelCount> raw{};
  std::ranges::copy_if(kModels, raw.begin(),
                       [](const ModelRow& m) { return m.rawProductID.has_value(); });
  std::ranges::sort(raw, {}, &ModelRow::loaderOrder);
  return raw;
}

// Every product by programmed ID: the order of the catalogue.
constexpr std::array<ModelRow, kModelCount> catalogueOrder() {
  std::array<ModelRow, kModelCount> rows = kModels;
  std::ranges::sort(rows, {}, &ModelRow::programmedProductID);
  return rows;
}

// The programmed product IDs in the order in which the library searches.
constexpr std::array<std::uint16_t, kModelCount> searchOrder() {
  std::array<std::uint16_t, kModelCount> ids{};
  std::ranges::transform(kModels, ids.begin(), &ModelRow::programmedProductID);
  return ids;
}

constexpr const ModelRow* findProgrammed(std::uint16_t programmedProductID) {
  const auto* row = std::ranges::find(kModels, programmedProductID, &ModelRow::programmedProductID);
  return row == kModels.end() ? nullptr : row;
}

constexpr const ModelRow* findRaw(std::uint16_t rawProductID) {
  const auto* row =
      std::ranges::find(kModels, std::optional(rawProductID), &ModelRow::rawProductID);
  return row == kModels.end() ? nullptr : row;
}

// ---- What every row must satisfy --------------------------------------------------

namespace check {

constexpr bool idsUnique() {
  for (std::size_t i = 0; i < kModelCount; ++i) {
    for (std::size_t j = i + 1; j < kModelCount; ++j) {
      const ModelRow& a = kModels[i];
      const ModelRow& b = kModels[j];
      if (a.name == b.name || a.programmedProductID == b.programmedProductID) return false;
      if (a.rawProductID && a.rawProductID == b.rawProductID) return false;
    }
  }
  return true;
}

constexpr bool rawIDsFollowTheFirmwareRule() {
  return std::ranges::all_of(kModels, [](const ModelRow& m) {
    return !m.rawProductID ||
           (programmedProductIDOf(*m.rawProductID) == m.programmedProductID &&
            *m.rawProductID != m.programmedProductID && !findProgrammed(*m.rawProductID));
  });
}

constexpr bool loaderOrderIsOneToN() {
  const auto raw = rawModelsInLoaderOrder();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i].loaderOrder != i + 1) return false;
  }
  return std::ranges::all_of(
      kModels, [](const ModelRow& m) { return m.rawProductID.has_value() || m.loaderOrder == 0; });
}

}  // namespace check

static_assert(check::idsUnique(), "two board models share a name or a product ID");
static_assert(check::rawIDsFollowTheFirmwareRule(),
              "a raw model's programmed ID must be its raw ID with bit 15 set");
static_assert(check::loaderOrderIsOneToN(), "the loader orders of the raw models must be 1 to N");
static_assert(std::ranges::none_of(kModels, [](const ModelRow& m) { return m.name.empty(); }),
              "every board model needs a name");

}  // namespace models
