// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "hex_file.h"

#include <fstream>
#include <stdexcept>

namespace loader_test {

namespace {

// Reads Intel HEX lines into data records, checking shape, then length, then checksum before using
// any field, with byteAt turning the index-th pair of digits behind the colon into a byte.
std::uint8_t byteAt(const std::string& line, std::size_t index) {
  return static_cast<std::uint8_t>(std::stoul(line.substr(1 + 2 * index, 2), nullptr, 16));
}

}  // namespace

std::vector<HexDataRecord> readHexDataRecords(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<HexDataRecord> records;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // The shortest record is a colon and five bytes (length, two of address, type, checksum), 11
    // characters; whole pairs behind the colon make the size odd.
    if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) {
      throw std::runtime_error("malformed record: " + line);
    }
    const std::size_t count = (line.size() - 1) / 2;
    const std::uint8_t length = byteAt(line, 0);
    if (count != 5u + length) throw std::runtime_error("record length mismatch: " + line);
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += byteAt(line, i);
    // The sum includes the checksum itself: 01+00+00+00+01+FE is 0x100, so the low byte is 0.
    if ((sum & 0xFF) != 0) throw std::runtime_error("bad checksum: " + line);
    if (byteAt(line, 3) != 0) continue;
    HexDataRecord record{static_cast<std::uint16_t>(byteAt(line, 1) << 8 | byteAt(line, 2)), {}};
    for (std::size_t i = 0; i < length; ++i) record.bytes.push_back(byteAt(line, 4 + i));
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace loader_test
