// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "loader/loader_options.h"

#include <algorithm>
#include <cstdlib>

namespace loader {

namespace {

// Keeps one copy of the run's options for the whole program and answers lookups from it. A
// reference from options() stays valid after setOptions and then shows the new values.
LoaderOptions gOptions;

}  // namespace

const char* configuredFirmwareDir() {
  return ORM_FIRMWARE_DIR;
}

const LoaderOptions& options() {
  return gOptions;
}

void setOptions(LoaderOptions options) {
  gOptions = std::move(options);
}

std::string firmwareDir() {
  // Presence decides, not content: an empty directory given as the option is returned as it is.
  if (gOptions.firmwareDir) return *gOptions.firmwareDir;
  const char* fromEnvironment = std::getenv(kFirmwareDirVariable);
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  return configuredFirmwareDir();
}

std::optional<std::string> imageFileFor(UInt16 rawID) {
  const auto& images = gOptions.images;
  // The reverse search meets the latest entry first.
  const auto found = std::find_if(images.rbegin(), images.rend(),
                                  [rawID](const auto& image) { return image.first == rawID; });
  if (found == images.rend()) return std::nullopt;
  return found->second;
}

}  // namespace loader
