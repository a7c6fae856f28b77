/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// A plain Intel HEX reader for tests: the data records of a file, so that
// what the loader built in and downloaded can be checked against the source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace loader_test {

struct HexDataRecord {
  std::uint16_t address;
  std::vector<std::uint8_t> bytes;
};

// The data records (type 0) of the file, in file order. Throws on a line that
// is not a well-formed record with a correct checksum.
std::vector<HexDataRecord> readHexDataRecords(const std::string& path);

}  // namespace loader_test
