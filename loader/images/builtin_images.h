/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The images built into the loader: one table per raw model that has one.
// The list is made by the build with the image library the program links, so
// the loader's logic works with any set of images, none included.
#pragma once

#include <span>

#include "host/host_types.h"
#include "loader/images/intel_hex_record.h"

namespace loader {

using ImageTable = std::span<const INTEL_HEX_RECORD>;

struct BuiltInImage {
  UInt16 rawID;
  ImageTable table;
  // A checked-in stand-in (random bytes behind a program that holds the CPU
  // in a loop), not the board maker's firmware.
  bool standIn;
};

std::span<const BuiltInImage> builtInImages();

}  // namespace loader
