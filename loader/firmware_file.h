/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// Firmware files: an Intel HEX file read and checked as a whole before a
// board is touched. Accepted: data records (00) of any length the format
// allows, each byte in RAM that the board's boot loader writes
// (protocol::kProgramRam, protocol::kScratchRam), no address written twice
// with different data; extended-address records (02, 04) of base 0;
// start-address records (03, 05), which are skipped; one end-of-file record
// (01), with nothing but blank lines behind it. Every record's checksum is
// verified. At most kMaxFirmwareFileBytes of text; LF or CR LF line ends.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_types.h"

namespace loader {

inline constexpr std::size_t kMaxFirmwareFileBytes = 65536;

// One data record: one firmware-load request.
struct FirmwareWrite {
  UInt16 address;
  std::vector<UInt8> bytes;  // never empty: a data record without bytes is left out
};

struct FirmwareFault {
  unsigned line = 0;  // from 1; 0 when the fault is the file's as a whole
  std::string reason;
  bool missing = false;  // the file does not exist
};

struct FirmwareReading {
  std::optional<std::vector<FirmwareWrite>> writes;  // in file order; none after a fault
  FirmwareFault fault;
};

// Checks the text of a firmware file.
FirmwareReading checkFirmwareText(std::string_view text);

// Reads the file at `path` and checks it.
FirmwareReading readFirmwareFile(const std::string& path);

// "PATH:LINE: REASON", or "PATH: REASON" for a fault of the whole file.
std::string describeFault(const std::string& path, const FirmwareFault& fault);

}  // namespace loader
