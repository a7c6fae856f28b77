/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// What a run of the loader was asked for on its command line, set once at
// start before the watch begins and read by the handlers.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/host_types.h"

namespace loader {

struct LoaderOptions {
  bool verbose = false;                    // --verbose
  bool keepWatching = false;               // --keep-watching: no end after a board is programmed
  std::optional<std::string> firmwareDir;  // --firmware-dir; none: the configured one
  // --image MODEL=FILE, by raw product ID; a later one for a model wins.
  std::vector<std::pair<UInt16, std::string>> images;
};

// The environment variable that names the firmware directory when
// --firmware-dir is not given: how a session of emulated boards (ormsim
// --firmware-dir) reaches every loader it starts, however it is started.
inline constexpr char kFirmwareDirVariable[] = "ORMEL_FIRMWARE_DIR";

// The firmware directory set when the loader was built (ORM_FIRMWARE_DIR).
const char* configuredFirmwareDir();

const LoaderOptions& options();
void setOptions(LoaderOptions options);

// The directory searched for <model>.hex in this run: --firmware-dir, else
// $ORMEL_FIRMWARE_DIR if set and not empty, else the configured one.
std::string firmwareDir();
// The file named by --image for the raw product ID, if any.
std::optional<std::string> imageFileFor(UInt16 rawID);

}  // namespace loader
