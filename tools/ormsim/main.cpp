// ormsim: virtual boards on an emulated USB bus. The loader, ormctl and any
// program linked with ormlink see them as real USB devices.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/version_line.h"
#include "host/emu/preload.h"
#include "tools/ormctl/numbers.h"
#include "tools/ormsim/board_choice.h"
#include "tools/ormsim/session.h"
#include "tools/ormsim/shell_command.h"

namespace {

constexpr std::string_view kUsage =
    "usage: ormsim [--board BOARDS]... [--exec COMMAND]... [--wall-clock] [--timeout SECONDS] "
    "[SCRIPT | -]\n       ormsim --help | --version\n";

void printHelp() {
  std::cout << "ormsim: virtual boards on an emulated USB bus, and commands run against them.\n\n"
            << kUsage
            << R"(
  --board BOARDS       plug boards at the start: MODEL[:raw|:programmed][:COUNT]
                     (tavro, mirsk, quelin, zephal and brodny start raw, the
                     others programmed)
  --exec COMMAND     run one session command (repeatable, in order)
  --wall-clock       board time follows the wall clock (default: it moves
                     only with 'tick', so counts are repeatable)
  --timeout SECONDS  how long a program may run before it is stopped (30)
  SCRIPT             a file of session commands; '-' reads standard input

Without --exec or SCRIPT, ormsim reads commands from standard input: an
interactive shell on a terminal. A script (or --exec) stops at the first
command that fails, with exit status 1.

)" << ormsim::Session::kHelpText
            << "\nModels: " << ormsim::modelNames() << '\n';
}

int usageError(const std::string& message) {
  std::cerr << "ormsim: " << message << '\n' << kUsage;
  return 2;
}

// Runs the commands of a stream; a script stops at the first failure.
bool runCommands(ormsim::Session& session, std::istream& in, bool interactive) {
  std::string line;
  while (!session.quitRequested()) {
    if (interactive) std::cout << "ormsim> " << std::flush;
    if (!std::getline(in, line)) break;
    const std::string_view text = line;
    const bool quiet = text.empty() || text.front() == '#' || text.starts_with("echo");
    if (!interactive && !quiet) std::cout << "ormsim> " << line << '\n';
    if (!session.execute(line) && !interactive) return false;
  }
  if (interactive) std::cout << '\n';
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The programs started from here find the boards only under the preload
  // library, which they inherit.
  emu::reexecUnderPreload(argv);
  // The programs installed beside ormsim come first; in the build tree, those
  // of the build.
  ormsim::prependToPath(ormsim::ownDirectory() + ":" + ORMSIM_PROGRAM_PATH);

  ormsim::SessionOptions options;
  options.vendorID = ORM_VENDOR_ID;
  std::vector<std::string> boardChoices;
  std::vector<std::string> commands;
  std::string script;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--help" || arg == "-h") {
      printHelp();
      return 0;
    } else if (arg == "--version") {
      std::cout << orm::versionLine("ormsim", ORM_VENDOR_ID);
      return 0;
    } else if (arg == "--wall-clock") {
      options.wallClock = true;
    } else if ((arg == "--board" || arg == "-b") && hasValue) {
      boardChoices.emplace_back(args[++i]);
    } else if ((arg == "--exec" || arg == "-e") && hasValue) {
      commands.emplace_back(args[++i]);
    } else if (arg == "--timeout" && hasValue) {
      const auto seconds = ormctl::parseNumber(args[++i], 3600);
      if (!seconds || *seconds == 0) return usageError("--timeout takes 1 to 3600 seconds");
      options.programGuard = std::chrono::seconds(*seconds);
    } else if (script.empty() && (arg == "-" || !arg.starts_with("-"))) {
      script = arg;
    } else {
      return usageError("cannot use argument '" + std::string(arg) + "'");
    }
  }

  std::ifstream scriptFile;
  if (!script.empty() && script != "-") {
    scriptFile.open(script);
    if (!scriptFile) return usageError("cannot read " + script);
  }

  ormsim::Session session(options, std::cout, std::cerr);
  for (const std::string& choice : boardChoices)
    if (!session.plug(choice)) return 2;
  for (const std::string& command : commands) {
    if (session.quitRequested()) return 0;
    std::cout << "ormsim> " << command << '\n';
    if (!session.execute(command)) return 1;
  }
  bool ok = true;
  if (scriptFile.is_open())
    ok = runCommands(session, scriptFile, false);
  else if (script == "-" || commands.empty())
    ok = runCommands(session, std::cin, script.empty() && isatty(STDIN_FILENO) != 0);
  return ok ? 0 : 1;
}
