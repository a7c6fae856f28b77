/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The loader's command line. Without arguments it runs as it always has.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "loader/loader_options.h"

namespace loader {

enum class LoaderAction {
  kRun,         // watch and program, with the options given
  kVersion,     // --version (alone)
  kHelp,        // --help (alone)
  kUsageError,  // anything else: the reason and the usage line on standard error
};

inline constexpr int kExitUsage = 64;  // an argument the loader does not know

inline constexpr char kLoaderUsage[] =
    "usage: OrmelLoader [--verbose] [--keep-watching] [--firmware-dir DIR] [--image "
    "MODEL=FILE]...\n"
    "       OrmelLoader --version | --help\n";

struct LoaderCommand {
  LoaderAction action = LoaderAction::kRun;
  LoaderOptions options;
  std::string error;  // kUsageError: why, without a line end (may be empty)
};

LoaderCommand parseLoaderCommand(std::span<const std::string_view> args);

}  // namespace loader
