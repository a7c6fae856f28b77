// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/recording/zip_writer.h"

#include <array>
#include <ctime>

namespace recording {
namespace {

// Streams a ZIP archive in a single pass: each add() sends a local header and the data straight to
// the Output and remembers the CRC, size and offset, which finish() turns into the central
// directory and end record. offset_ counts the bytes sent and directoryBytes_ the directory still
// owed, so add() can refuse an entry while there is still room to close the archive. An archive is
// readable only once finish() has run.
constexpr std::uint64_t kMostBytes = 0xFFFFFFFFu;
constexpr std::size_t kMostEntries = 0xFFFF;

constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}();

// Low byte first whatever the host's byte order; put32 of 0x04034b50 gives 50 4B 03 04.
void put16(std::string& to, std::uint32_t value) {
  to += static_cast<char>(value & 0xFF);
  to += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& to, std::uint32_t value) {
  put16(to, value & 0xFFFF);
  put16(to, value >> 16);
}

}  // namespace

std::uint32_t crc32(std::string_view data, std::uint32_t crc) {
  // Inverting on entry and exit lets calls chain: crc32(b, crc32(a)) equals the CRC of a followed
  // by b, and empty data returns crc unchanged.
  crc = ~crc;
  for (const char byte : data)
    crc = kCrcTable[(crc ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

ZipWriter::ZipWriter(Output& out, WallTime modified) : out_(out) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(modified);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  if (utc.tm_year >= 80) {  // ZIP's dates begin in 1980
    // 13:45:30 packs as 13, 45 and 15, giving 0x6DAF.
    dosTime_ = static_cast<std::uint16_t>(utc.tm_hour << 11 | utc.tm_min << 5 | utc.tm_sec / 2);
    dosDate_ =
        static_cast<std::uint16_t>((utc.tm_year - 80) << 9 | (utc.tm_mon + 1) << 5 | utc.tm_mday);
  } else {
    dosDate_ = 1 << 5 | 1;  // 1980-01-01
  }
}

void ZipWriter::add(std::string_view name, std::string_view data) {
  const std::uint64_t header = 30 + name.size();
  // The central directory and its end must still fit after the entry.
  const std::uint64_t directory = directoryBytes_ + 46 + name.size() + 22;
  // Checked before anything is written, so a refused entry leaves the archive intact and finish()
  // can still close it. A first, empty entry with a 5-byte name counts 35 + 0 + 73 = 108 bytes,
  // the whole finished file.
  if (finished_ || entries_.size() >= kMostEntries ||
      offset_ + header + data.size() + directory > kMostBytes)
    throw WriteError("the sigrok session file is full (4 GiB or 65535 parts)");
  // The limit check above makes both narrowing casts lossless.
  const Entry entry{std::string(name), crc32(data), static_cast<std::uint32_t>(data.size()),
                    static_cast<std::uint32_t>(offset_)};
  std::string local;
  put32(local, 0x04034b50);
  put16(local, 10);  // version needed: stored entries
  put16(local, 0);   // flags
  put16(local, 0);   // method: stored
  put16(local, dosTime_);
  put16(local, dosDate_);
  put32(local, entry.crc);
  put32(local, entry.size);
  put32(local, entry.size);
  put16(local, static_cast<std::uint32_t>(name.size()));
  put16(local, 0);  // extra field
  local += name;
  out_.write(local);
  out_.write(data);
  offset_ += header + data.size();
  entries_.push_back(entry);
  directoryBytes_ += 46 + name.size();
}

void ZipWriter::finish() {
  if (finished_) return;
  // Set before the writes, so a repeated call never appends a second directory, even after a write
  // threw.
  finished_ = true;
  std::string directory;
  for (const Entry& entry : entries_) {
    put32(directory, 0x02014b50);
    put16(directory, 3 << 8 | 20);  // made by: Unix, 2.0
    put16(directory, 10);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, dosTime_);
    put16(directory, dosDate_);
    put32(directory, entry.crc);
    put32(directory, entry.size);
    put32(directory, entry.size);
    put16(directory, static_cast<std::uint32_t>(entry.name.size()));
    put16(directory, 0);               // extra field
    put16(directory, 0);               // comment
    put16(directory, 0);               // disk
    put16(directory, 0);               // internal attributes
    // The Unix mode sits in the high 16 bits, which readers interpret by the "made by" host above.
    put32(directory, 0100644u << 16);  // a regular file, rw-r--r--
    put32(directory, entry.offset);
    directory += entry.name;
  }
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<std::uint32_t>(entries_.size()));
  put16(end, static_cast<std::uint32_t>(entries_.size()));
  put32(end, static_cast<std::uint32_t>(directory.size()));
  // offset_ does not yet include the directory, so here it is the directory's start.
  put32(end, static_cast<std::uint32_t>(offset_));
  put16(end, 0);  // comment
  out_.write(directory);
  out_.write(end);
  offset_ += directory.size() + end.size();
}

}  // namespace recording
