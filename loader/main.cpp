#include <cstdio>
#include <string_view>
#include <vector>

#include "common/version_line.h"
#include "loader/board_watch.h"
#include "loader/command_line.h"
#include "loader/vendor_id.h"
#include "loader/verbose_report.h"

namespace {

constexpr char kLoaderHelp[] =
    "Programs raw boards: downloads the firmware of each raw board that is\n"
    "attached or arrives, then ends with status 0 once a programmed board has\n"
    "left the bus (1: no master port, 2: no matching dictionary).\n\n"
    "  --verbose   also report on standard error what it waits for, the boards\n"
    "              it sees and the download's progress\n"
    "  --version   print the version and the vendor ID it was built for\n"
    "  --help      this text\n";

}  // namespace

int main(int argc, char** argv) {
  // The loader runs until it is stopped, often with its output going to a log,
  // and several of its messages have no line end: each message leaves as soon
  // as it is printed, so a stopped loader has lost none of its reports.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  switch (loader::parseLoaderArguments(args)) {
    case loader::LoaderAction::kRun:
      break;
    case loader::LoaderAction::kRunVerbose:
      loader::report::enable(stderr);
      break;
    case loader::LoaderAction::kVersion:
      std::fputs(orm::versionLine("OrmelLoader", loader::kMakerVendorID).c_str(), stdout);
      return 0;
    case loader::LoaderAction::kHelp:
      std::fputs(loader::kLoaderUsage, stdout);
      std::fputs(kLoaderHelp, stdout);
      return 0;
    case loader::LoaderAction::kUsageError:
      std::fputs(loader::kLoaderUsage, stderr);
      return loader::kExitUsage;
  }
  return loader::loaderMain();
}
