#include "loader/command_line.h"

namespace loader {

LoaderAction parseLoaderArguments(std::span<const std::string_view> args) {
  if (args.empty()) return LoaderAction::kRun;
  if (args.size() > 1) return LoaderAction::kUsageError;
  const std::string_view arg = args.front();
  if (arg == "--verbose" || arg == "-v") return LoaderAction::kRunVerbose;
  if (arg == "--version") return LoaderAction::kVersion;
  if (arg == "--help" || arg == "-h") return LoaderAction::kHelp;
  return LoaderAction::kUsageError;
}

}  // namespace loader
