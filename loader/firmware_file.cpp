// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "loader/firmware_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

#include "common/board_protocol.h"
#include "common/intel_hex.h"

namespace loader {

namespace {

// Reads a firmware file into memory, checks it line by line and hands back either all its data
// records or the first fault. readFirmwareFile fetches the bytes and passes them to
// checkFirmwareText, which decodes each record, tests its place in RAM and asks WrittenBytes
// whether an earlier line disagrees. Nothing is returned from a file that fails part way, so a
// caller never holds half an image. The small helpers word the faults, and describeFault puts the
// path and line in front.
std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

std::string regionText(const protocol::RamRegion& region) {
  return hex(region.first, 4) + "-" + hex(region.last, 4);
}

// Both ends must lie in the same region: a record that runs from one region into another is
// refused, even if each byte is in RAM.
bool inRegion(const protocol::RamRegion& region, unsigned first, unsigned last) {
  return first >= region.first && last <= region.last;
}

// Strips the end only, so a line that starts with a blank still fails the colon test. Removing the
// carriage return here is what lets CR LF files through.
std::string_view trimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  return line;
}

std::string recordFaultText(const intel_hex::RecordReading& reading) {
  switch (reading.fault) {
    case intel_hex::RecordFault::tooShort:
      return "the record is shorter than its length field says";
    case intel_hex::RecordFault::notHexDigits:
      return "the record holds a character that is not a hex digit";
    case intel_hex::RecordFault::badChecksum:
      return "checksum " + hex(reading.checksum, 2) + ", the record's bytes call for " +
             hex(reading.expected, 2);
    case intel_hex::RecordFault::trailingText:
      return "text behind the record's checksum";
    case intel_hex::RecordFault::none:
      break;
  }
  return {};
}

// What each address of the 64 KiB was given, and on which line.
class WrittenBytes {
 public:
  WrittenBytes() : line_(0x10000, 0), value_(0x10000, 0) {}

  // The line that gave `address` another value, or 0; records the bytes.
  unsigned conflict(unsigned address, std::span<const UInt8> bytes, unsigned line) {
    // All bytes are compared before any is recorded, so a conflict leaves the table as it was. The
    // caller must have checked the range first: the index is not tested against the table's size.
    // Equal data for the same address is no conflict; the later line then becomes the one on
    // record.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const std::size_t at = address + i;
      if (line_[at] != 0 && value_[at] != bytes[i]) {
        conflictAddress_ = static_cast<unsigned>(at);
        return line_[at];
      }
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      line_[address + i] = line;
      value_[address + i] = bytes[i];
    }
    return 0;
  }
  unsigned conflictAddress() const { return conflictAddress_; }

 private:
  std::vector<unsigned> line_;
  std::vector<UInt8> value_;
  unsigned conflictAddress_ = 0;
};

FirmwareReading fault(unsigned line, std::string reason) {
  return {std::nullopt, {line, std::move(reason), false}};
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

FirmwareReading checkFirmwareText(std::string_view text) {
  if (text.size() > kMaxFirmwareFileBytes)
    return fault(0, "longer than " + std::to_string(kMaxFirmwareFileBytes) + " bytes");
  std::vector<FirmwareWrite> writes;
  WrittenBytes written;
  bool ended = false;
  unsigned lineNumber = 0;
  // A last line without a line feed ends at the text's size; start then moves past it and the loop
  // stops. A final line feed does not add an empty line to the count.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trimLineEnd(text.substr(start, end - start));
    start = end + 1;
    ++lineNumber;
    // Tested before the end-of-file state, so blank lines may follow the last record, yet they are
    // counted and later faults keep their true line number.
    if (line.empty()) continue;
    if (ended) return fault(lineNumber, "text behind the end-of-file record");
    if (line.front() != ':') return fault(lineNumber, "not an Intel HEX record (no colon first)");

    const intel_hex::RecordReading reading = intel_hex::readRecord(line.substr(1));
    if (reading.fault != intel_hex::RecordFault::none)
      return fault(lineNumber, recordFaultText(reading));
    const intel_hex::Record& record = reading.record;
    const unsigned length = record.head.length;
    switch (record.head.type) {
      case intel_hex::kData: {
        // Without this, last would be first - 1, which wraps around to a huge number at address 0.
        if (length == 0) break;
        const unsigned first = record.head.address;
        // Computed as unsigned, so it does not wrap at 16 bits: 2 bytes at 0xFFFF give a last
        // address of 0x10000, not 0.
        const unsigned last = first + length - 1;
        if (!inRegion(protocol::kProgramRam, first, last) &&
            !inRegion(protocol::kScratchRam, first, last)) {
          return fault(lineNumber, "data at " + hex(first, 4) + "-" + hex(last, 4) +
                                       " lies outside the RAM the board's boot loader writes (" +
                                       regionText(protocol::kProgramRam) + ", " +
                                       regionText(protocol::kScratchRam) + ")");
        }
        if (const unsigned other = written.conflict(first, record.data, lineNumber)) {
          return fault(lineNumber, "address " + hex(written.conflictAddress(), 4) +
                                       " was given other data on line " + std::to_string(other));
        }
        writes.push_back({record.head.address, record.data});
        break;
      }
      case intel_hex::kEndOfFile:
        if (length != 0) return fault(lineNumber, "end-of-file record with data");
        ended = true;
        break;
      case intel_hex::kExtendedSegmentAddress:
      case intel_hex::kExtendedLinearAddress:
        if (length != 2) return fault(lineNumber, "extended-address record without 2 bytes");
        // The base is two bytes, high byte first: 0x10 and 0x00 are reported as 0x1000. Only a
        // base of 0 leaves the later addresses as written, and the code here adds no base to them.
        if (record.data[0] != 0 || record.data[1] != 0) {
          return fault(lineNumber, "extended-address record of base " +
                                       hex(record.data[0] << 8 | record.data[1], 4) +
                                       ": the board has no memory there");
        }
        break;
      case intel_hex::kStartSegmentAddress:
      case intel_hex::kStartLinearAddress:
        // The FX2 starts at 0 when released: a start address means nothing.
        if (length != 4) return fault(lineNumber, "start-address record without 4 bytes");
        break;
      default:
        return fault(lineNumber, "record type " + hex(record.head.type, 2) +
                                     " is not one of "
                                     "Intel HEX's");
    }
  }
  // Catches a file that was cut short between records, which the checksums cannot show. For an
  // empty text the line is still 0, so the fault is reported for the file as a whole.
  if (!ended) return fault(lineNumber, "no end-of-file record");
  return {std::move(writes), {}};
}

FirmwareReading readFirmwareFile(const std::string& path) {
  errno = 0;
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    // Saved at once, because building the message may change errno before the test for ENOENT.
    const int error = errno;
    FirmwareReading reading = fault(0, std::string("cannot open: ") + std::strerror(error));
    // Only a file that does not exist counts as missing; one that exists but may not be opened is
    // a fault like any other, and chooseFirmware then does not fall back to the built-in image.
    reading.fault.missing = error == ENOENT;
    return reading;
  }
  // One byte beyond the limit tells a file that is too long.
  std::string text(kMaxFirmwareFileBytes + 1, '\0');
  const std::size_t bytesRead = std::fread(text.data(), 1, text.size(), file.get());
  if (std::ferror(file.get())) return fault(0, std::string("cannot read: ") + std::strerror(errno));
  // Cuts off the unused zero bytes, which would otherwise be checked as text. A file of 65536
  // bytes passes the size test; a longer one fills all 65537 and fails it.
  text.resize(bytesRead);
  return checkFirmwareText(text);
}

std::string describeFault(const std::string& path, const FirmwareFault& fault) {
  if (fault.line == 0) return path + ": " + fault.reason;
  return path + ":" + std::to_string(fault.line) + ": " + fault.reason;
}

}  // namespace loader
