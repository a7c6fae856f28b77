// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// A session's next command sees the bus as the last program left it: a
// board that the loader started comes back programmed first, even when the
// loader ends well before the board leaves the bus.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "common/vendor_id.h"
#include "tools/ormsim/session.h"
#include "tools/ormsim/shell_command.h"

namespace {

TEST(SessionSettle, NextCommandSeesTheLoadedBoardsProgrammed) {
  ormsim::appendToPath(LOADER_DIRECTORY);
  // Long enough that the loader is sure to end while both boards are still
  // on the bus; the session must wait, not race.
  const ormsim::SessionOptions options{.vendorID = ORM_VENDOR_ID,
                                       .departureDelay = std::chrono::milliseconds(1500)};
  std::ostringstream out;
  std::ostringstream err;
  {
    ormsim::Session session(options, out, err);
    ASSERT_TRUE(session.execute("plug tavro:raw brodny:raw")) << err.str();
    ASSERT_TRUE(session.execute("run OrmelLoader")) << out.str() << err.str();
    ASSERT_TRUE(session.execute("run OrmelLoader")) << out.str() << err.str();
    out.str("");
    ASSERT_TRUE(session.execute("boards")) << err.str();
  }
  const std::string listing = out.str();
  const std::string rows[] = {
      "    1  Tavro    programmed  0x8001   001/",
      "    2  Brodny   programmed  0x8030   001/",
  };
  for (const std::string& row : rows)
    EXPECT_NE(listing.find(row), std::string::npos) << row << "\n--- in:\n" << listing;
  EXPECT_EQ(err.str(), "");
}

}  // namespace
