// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/version_line.h"
#include "loader/board_watch.h"
#include "loader/command_line.h"
#include "loader/firmware_choice.h"
#include "loader/loader_options.h"
#include "loader/vendor_id.h"
#include "loader/verbose_report.h"

namespace {

// Turns the command line into a run, a version or help text, or a usage error. Only the run case
// leaves the switch; the others print and return inside it. A run first sets up the verbose
// reports and the shared options, then hands over to loaderMain, whose result is the exit status.
// The text below is a printf format with a single %s, so a literal percent sign added to it must
// be doubled.
constexpr char kLoaderHelp[] =
    "Programs raw boards: downloads the firmware of each raw board that is\n"
    "attached or arrives, then ends with status 0 once a programmed board has\n"
    "left the bus, so one run programs one board (the service's restart\n"
    "programs the next). Start-up failures: 1 no master port (no USB host\n"
    "access), 2 no matching dictionary (no search criteria), 3 no notification\n"
    "port or a registration refused (no way to hear arrivals), 4 no usable\n"
    "firmware for any raw board attached (nothing to do).\n\n"
    "  --firmware-dir DIR   look for each model's firmware as DIR/<model>.hex\n"
    "                       (default: %s)\n"
    "  --image MODEL=FILE   the firmware file of one model (tavro=..., repeatable)\n"
    "  --keep-watching      do not end after a board: program every board that\n"
    "                       arrives until stopped (for a run without systemd)\n"
    "  --verbose            also report on standard error what it waits for, the\n"
    "                       boards it sees, the image each gets and the progress\n"
    "  --version            print the version and the vendor ID it was built for\n"
    "  --help               this text\n\n"
    "A firmware file found wins over the image built in; a file that cannot be\n"
    "read or is not valid Intel HEX for the board leaves the board raw.\n";

// The whole text in one write.
void print(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

int main(int argc, char** argv) {
  // The loader runs until it is stopped, often with its output going to a log,
  // and several of its messages have no line end: each message leaves as soon
  // as it is printed, so a stopped loader has lost none of its reports.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  loader::LoaderCommand command = loader::parseLoaderCommand(args);
  switch (command.action) {
    case loader::LoaderAction::kRun:
      break;
    case loader::LoaderAction::kVersion: {
      std::string text = orm::versionLine("OrmelLoader", loader::kMakerVendorID);
      // The notice is part of the version text here and goes to standard output; in a run it goes
      // to standard error behind the program's name.
      if (const std::string notice = loader::standInNotice(); !notice.empty())
        text += notice + "\n";
      print(stdout, text);
      return 0;
    }
    case loader::LoaderAction::kHelp:
      std::fputs(loader::kLoaderUsage, stdout);
      // The directory shown is the one set at build time, not the result of firmwareDir(), so
      // neither the option nor the environment variable changes the default printed.
      std::printf(kLoaderHelp, loader::configuredFirmwareDir());
      return 0;
    case loader::LoaderAction::kUsageError:
      // Without an error text the usage stands alone; otherwise the error takes a line of its own
      // above it.
      print(stderr, (command.error.empty() ? "" : "OrmelLoader: " + command.error + "\n") +
                        loader::kLoaderUsage);
      return loader::kExitUsage;
  }
  // The flag must be read before the next line moves the options away.
  if (command.options.verbose) loader::report::enable(stderr);
  loader::setOptions(std::move(command.options));
  if (const std::string notice = loader::standInNotice(); !notice.empty())
    print(stderr, "OrmelLoader: " + notice + "\n");
  return loader::loaderMain();
}
