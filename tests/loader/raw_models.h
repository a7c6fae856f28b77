/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The five raw board models as the tests know them, in registration order.
#pragma once

#include <array>
#include <cstdint>

namespace loader_test {

struct RawModel {
  const char* name;
  std::uint16_t rawID;
  std::uint16_t programmedID;
  const char* hexFile;  // the Intel HEX file the build converted
};

inline constexpr std::array<RawModel, 5> kRawModels{{
    {"Tavro", 0x0001, 0x8001, ORM_TEST_TAVRO_HEX},
    {"Mirsk", 0x4001, 0xC001, ORM_TEST_MIRSK_HEX},
    {"Quelin", 0x0010, 0x8010, ORM_TEST_QUELIN_HEX},
    {"Brodny", 0x0030, 0x8030, ORM_TEST_BRODNY_HEX},
    {"Zephal", 0x0020, 0x8020, ORM_TEST_ZEPHAL_HEX},
}};

}  // namespace loader_test
