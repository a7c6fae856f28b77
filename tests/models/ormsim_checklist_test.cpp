// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Every model of the board-model table reaches ormsim: it is a board choice,
// raw by default exactly when the loader has firmware for it, and a plugged
// board of it is described by its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "common/board_models.h"
#include "tools/ormsim/board_choice.h"

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

TEST(ModelTableOrmsim, OffersAndDescribesEveryModel) {
  const std::vector<std::string> offered = words(ormsim::modelNames());
  // The help's list of the models that start raw: "tavro, mirsk and brodny".
  std::string rawNames = ormsim::rawModelNames();
  std::ranges::replace(rawNames, ',', ' ');
  std::vector<std::string> startRaw = words(rawNames);
  std::erase(startRaw, "and");
  EXPECT_EQ(startRaw.size(), models::kRawModelCount) << ormsim::rawModelNames();
  EXPECT_EQ(offered.size(), models::kModelCount);
  for (const models::ModelRow& model : models::kModels) {
    const std::string name = lower(model.name);
    SCOPED_TRACE(name);
    EXPECT_NE(std::ranges::find(offered, name), offered.end());
    EXPECT_EQ(std::ranges::find(startRaw, name) != startRaw.end(), model.rawProductID.has_value());

    const auto result = ormsim::parseBoardChoice(name);
    ASSERT_TRUE(result.choice) << result.error;
    EXPECT_EQ(result.choice->product.programmedProductID, model.programmedProductID);
    EXPECT_EQ(result.choice->product.dioBytes, model.dioBytes);
    EXPECT_EQ(result.choice->product.counterBlocks, model.counterBlocks);
    EXPECT_EQ(result.choice->raw, model.rawProductID.has_value());
    EXPECT_EQ(ormsim::rawProductID(model.programmedProductID), model.rawProductID);
    EXPECT_EQ(ormsim::describeIdentity(model.programmedProductID),
              std::string(model.name) + ", programmed");
    if (model.rawProductID) {
      EXPECT_EQ(ormsim::describeIdentity(*model.rawProductID), std::string(model.name) + ", raw");
    } else {
      EXPECT_FALSE(ormsim::parseBoardChoice(name + ":raw").choice);
    }
  }
}

}  // namespace
