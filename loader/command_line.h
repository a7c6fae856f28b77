// The loader's command line. Without arguments it runs as it always has;
// the options only add reports or answer questions.
#pragma once

#include <span>
#include <string_view>

namespace loader {

enum class LoaderAction {
  kRun,         // no arguments
  kRunVerbose,  // --verbose: also report on standard error
  kVersion,     // --version
  kHelp,        // --help
  kUsageError,  // anything else: usage line on standard error
};

inline constexpr int kExitUsage = 64;  // an argument the loader does not know

inline constexpr char kLoaderUsage[] = "usage: OrmelLoader [--verbose | --version | --help]\n";

LoaderAction parseLoaderArguments(std::span<const std::string_view> args);

}  // namespace loader
