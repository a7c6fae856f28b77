// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "loader/firmware_choice.h"

#include <cctype>
#include <cstdio>

#include "common/board_models.h"
#include "loader/firmware_download.h"
#include "loader/images/builtin_images.h"
#include "loader/loader_options.h"
#include "loader/verbose_report.h"

namespace loader {

namespace {

// Settles what a raw board is programmed with and words the messages about it. A choice carries
// the checked records of a file, or merely marks the built-in image, or is NoFirmware after a
// report through say. The lower-case file name made here serves both the lookup in the firmware
// directory and the hint that tells the user what to install.
std::string fileNameOf(std::string_view modelName) {
  std::string name;
  for (char c : modelName) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name + ".hex";
}

// Every message leaves in one write.
void say(const std::string& message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fflush(stderr);
}

// An ID without a built-in image gives false, the same as a real image, so chooseFirmware asks
// only after imageFor has found one.
bool isStandIn(UInt16 rawID) {
  for (const BuiltInImage& image : builtInImages())
    if (image.rawID == rawID) return image.standIn;
  return false;
}

}  // namespace

FirmwareChoice chooseFirmware(UInt16 rawID) {
  const models::ModelRow* model = models::findRaw(rawID);
  if (model == nullptr) return BuiltInFirmware{};  // programDev reports the product
  const std::string modelName(model->name);

  const std::optional<std::string> named = imageFileFor(rawID);
  const std::string path = named.value_or(firmwareDir() + "/" + fileNameOf(model->name));
  FirmwareReading reading = readFirmwareFile(path);
  if (reading.writes) {
    report::imageChosen(modelName, "the file " + path);
    return FileFirmware{path, std::move(*reading.writes)};
  }
  // Only a file absent from the firmware directory lets the built-in image step in. A damaged
  // file, or a missing one that was named for the model, ends the search, so the board never runs
  // firmware other than what the user asked for.
  if (named || !reading.fault.missing) {
    say(describeFault(path, reading.fault) + "; the " + modelName + " board stays raw\n");
    return NoFirmware{};
  }
  if (imageFor(rawID)) {
    report::imageChosen(
        modelName, isStandIn(rawID) ? "the built-in image (a stand-in)" : "the built-in image");
    return BuiltInFirmware{};
  }
  say("no firmware for " + modelName + ": install " + fileNameOf(model->name) + " in " +
      firmwareDir() + "\n");
  return NoFirmware{};
}

std::string standInNotice() {
  std::string models;
  std::size_t count = 0;
  const auto images = builtInImages();
  for (const BuiltInImage& image : images) {
    if (!image.standIn) continue;
    // An image whose raw ID has no row in the model table is neither named nor counted, which
    // keeps the count in step with the list.
    if (const models::ModelRow* model = models::findRaw(image.rawID)) {
      if (!models.empty()) models += ", ";
      models += model->name;
      ++count;
    }
  }
  if (count == 0) return {};
  return std::string("built with stand-in firmware for ") + models +
         (count == 1 ? ": it only holds" : ": they only hold") +
         " a board's CPU in a loop; install the maker's firmware as <model>.hex in " +
         firmwareDir();
}

}  // namespace loader
