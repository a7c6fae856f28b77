/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// Which firmware a raw board gets, decided before the board is touched:
//  1. the file named by --image for its model (it must be there), else
//  2. <model>.hex in the firmware directory, if that file exists, else
//  3. the image built in, if the loader has one for the model.
// A file is read and checked as a whole each time a board arrives (so a
// replaced file needs no restart). A file that cannot be read or is not
// valid, or no firmware at all: one message on standard error, and the board
// is left raw and untouched.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "host/host_types.h"
#include "loader/firmware_file.h"

namespace loader {

struct BuiltInFirmware {};  // programDev's image of the raw product ID

struct FileFirmware {
  std::string path;
  std::vector<FirmwareWrite> writes;
};

struct NoFirmware {};  // reported; the board stays raw

using FirmwareChoice = std::variant<BuiltInFirmware, FileFirmware, NoFirmware>;

FirmwareChoice chooseFirmware(UInt16 rawID);

// The note on the built-in stand-in images (one line, no line end), or empty
// when none is built in.
std::string standInNotice();

}  // namespace loader
