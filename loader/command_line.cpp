// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "loader/command_line.h"

#include <algorithm>
#include <cctype>

#include "common/board_models.h"

namespace loader {

namespace {

// Turns the argument list into a LoaderCommand in one pass from left to right. Options collect in
// the command as they are read; the first argument that does not fit discards them, because
// usageError builds a fresh command that holds only the reason. Model names match without regard
// to case, and the names listed in an error come from the same table as the lookup, so what the
// message offers is what the lookup accepts.
bool sameWordIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string rawModelNames() {
  std::string names;
  for (const models::ModelRow& model : models::rawModelsInLoaderOrder()) {
    if (!names.empty()) names += ", ";
    for (char c : model.name)
      names += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return names;
}

LoaderCommand usageError(std::string why) {
  LoaderCommand command;
  command.action = LoaderAction::kUsageError;
  command.error = std::move(why);
  return command;
}

}  // namespace

LoaderCommand parseLoaderCommand(std::span<const std::string_view> args) {
  LoaderCommand command;
  LoaderOptions& options = command.options;
  // Counts only as the sole argument. Beside others it reaches the loop, which does not know it
  // unless it stands as the value of --firmware-dir.
  if (args.size() == 1 && args.front() == "--version") {
    command.action = LoaderAction::kVersion;
    return command;
  }
  if (args.size() == 1 && (args.front() == "--help" || args.front() == "-h")) {
    command.action = LoaderAction::kHelp;
    return command;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const bool hasValue = i + 1 < args.size();
    // A repeated flag fails its own condition and falls to the last branch, a usage error without
    // a reason. --image has no such condition: each use adds one entry.
    if ((arg == "--verbose" || arg == "-v") && !options.verbose) {
      options.verbose = true;
    } else if (arg == "--keep-watching" && !options.keepWatching) {
      options.keepWatching = true;
    } else if (arg == "--firmware-dir" && !options.firmwareDir) {
      if (!hasValue || args[i + 1].empty()) return usageError("--firmware-dir needs a directory");
      options.firmwareDir = std::string(args[++i]);
    } else if (arg == "--image") {
      if (!hasValue) return usageError("--image needs MODEL=FILE");
      const std::string_view value = args[++i];
      // The first equals sign splits the value, so the file name may hold more of them:
      // tavro=a=b.hex names the file a=b.hex.
      const std::size_t equals = value.find('=');
      if (equals == std::string_view::npos || equals + 1 == value.size())
        return usageError("--image needs MODEL=FILE, not '" + std::string(value) + "'");
      const std::string_view name = value.substr(0, equals);
      const auto raw = models::rawModelsInLoaderOrder();
      const auto* model = std::ranges::find_if(
          raw, [name](const models::ModelRow& m) { return sameWordIgnoringCase(m.name, name); });
      if (model == raw.end()) {
        return usageError("--image: '" + std::string(name) +
                          "' is not a model the loader programs (" + rawModelNames() + ")");
      }
      options.images.emplace_back(*model->rawProductID, std::string(value.substr(equals + 1)));
    } else {
      return usageError("");
    }
  }
  return command;
}

}  // namespace loader
