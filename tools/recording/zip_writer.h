/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// A ZIP archive written front to back onto an Output, with stored (not
// compressed) entries: each entry is handed over whole, so its size and
// CRC-32 go into its local header and nothing is sought back to. The
// archive stays within the classic format: under 4 GiB and 65535 entries;
// an entry that would pass either limit throws WriteError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/recording/clock.h"
#include "tools/recording/output.h"

namespace recording {

// CRC-32 as ZIP uses it (polynomial 0xEDB88320), continued from `crc`.
std::uint32_t crc32(std::string_view data, std::uint32_t crc = 0);

class ZipWriter {
 public:
  // `modified` is the time every entry is dated (to two seconds, as ZIP keeps it).
  ZipWriter(Output& out, WallTime modified);

  void add(std::string_view name, std::string_view data);
  // Writes the central directory; no entry may be added after it.
  void finish();

  std::uint64_t written() const { return offset_; }

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc;
    std::uint32_t size;
    std::uint32_t offset;
  };

  Output& out_;
  std::uint16_t dosTime_ = 0, dosDate_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t directoryBytes_ = 0;
  std::vector<Entry> entries_;
  bool finished_ = false;
};

}  // namespace recording
