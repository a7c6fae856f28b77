// ormsim: virtual boards on an emulated USB bus. The loader, ormctl and any
// program linked with ormlink see them as real USB devices.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/vendor_id.h"
#include "common/version_line.h"
#include "host/emu/preload.h"
#include "loader/loader_options.h"
#include "tools/ormctl/numbers.h"
#include "tools/ormsim/board_choice.h"
#include "tools/ormsim/line_reader.h"
#include "tools/ormsim/session.h"
#include "tools/ormsim/shell_command.h"
#include "tools/ormsim/stop_signals.h"

namespace {

constexpr std::string_view kUsage =
    "usage: ormsim [--board BOARDS]... [--exec COMMAND]... [--wall-clock] [--timeout SECONDS] "
    "[--firmware-dir DIR] [SCRIPT | -]\n       ormsim --help | --version\n";

void printHelp() {
  std::cout << "ormsim: virtual boards on an emulated USB bus, and commands run against them.\n\n"
            << kUsage << R"(
  --board BOARDS       plug boards at the start: MODEL[:raw|:programmed][:COUNT]
                     (tavro, mirsk, quelin, zephal and brodny start raw, the
                     others programmed)
  --exec COMMAND     run one session command (repeatable, in order)
  --wall-clock       board time follows the wall clock (default: it moves
                     only with 'tick', so counts are repeatable)
  --timeout SECONDS  how long a program may run before it is stopped (30)
  --firmware-dir DIR the loaders it runs take <model>.hex from DIR
  SCRIPT             a file of session commands; '-' reads standard input

Without --exec or SCRIPT, ormsim reads commands from standard input: an
interactive shell on a terminal. A script (or --exec) stops at the first
command that fails, with exit status 1. Input that cannot be read, or a line
longer than 4096 characters, ends ormsim with exit status 2. SIGINT or
SIGTERM ends the programs it runs and removes its emulated bus.

)" << ormsim::Session::kHelpText
            << "\nModels: " << ormsim::modelNames() << '\n';
}

int usageError(const std::string& message) {
  std::cerr << "ormsim: " << message << '\n' << kUsage;
  return 2;
}

enum class RunResult { ok, commandFailed, inputFailed };

// Runs the commands read from `fd`; a script stops at the first failure. An
// input that cannot be read, or a line longer than the reader takes, is an
// error of its own (status 2), not the end of the commands.
RunResult runCommands(ormsim::Session& session, int fd, const std::string& name, bool interactive) {
  ormsim::LineReader reader(fd);
  std::string line;
  while (!session.quitRequested()) {
    if (interactive) std::cout << "ormsim> " << std::flush;
    const ormsim::LineReader::Result result = reader.next(line);
    if (result == ormsim::LineReader::Result::end) break;
    if (result == ormsim::LineReader::Result::readError) {
      std::cerr << "ormsim: cannot read " << name << ": " << std::strerror(reader.error()) << '\n';
      return RunResult::inputFailed;
    }
    if (result == ormsim::LineReader::Result::tooLong) {
      std::cerr << "ormsim: a line of " << name << " is longer than "
                << ormsim::LineReader::kMaxLine << " characters\n";
      return RunResult::inputFailed;
    }
    const std::string_view text = line;
    const bool quiet = text.empty() || text.front() == '#' || text.starts_with("echo");
    if (!interactive && !quiet) std::cout << "ormsim> " << line << '\n';
    if (!session.execute(line) && !interactive) return RunResult::commandFailed;
  }
  if (interactive) std::cout << '\n';
  return RunResult::ok;
}

// A file descriptor closed when it goes; -1 is none.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The --exec commands, then the script or standard input: the exit status.
int runSession(ormsim::Session& session, const std::vector<std::string>& commands, int scriptFd,
               const std::string& script) {
  for (const std::string& command : commands) {
    if (session.quitRequested()) return 0;
    std::cout << "ormsim> " << command << '\n';
    if (!session.execute(command)) return 1;
  }
  RunResult result = RunResult::ok;
  if (scriptFd >= 0)
    result = runCommands(session, scriptFd, script, false);
  else if (script == "-" || commands.empty())
    result = runCommands(session, STDIN_FILENO, "standard input",
                         script.empty() && isatty(STDIN_FILENO) != 0);
  switch (result) {
    case RunResult::ok:
      return 0;
    case RunResult::commandFailed:
      return 1;
    case RunResult::inputFailed:
      break;
  }
  return 2;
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
    } else if (arg == "--firmware-dir" && hasValue) {
      // Every loader the session starts, however it is started, looks there.
      setenv(loader::kFirmwareDirVariable, std::string(args[++i]).c_str(), 1);
    } else if (script.empty() && (arg == "-" || !arg.starts_with("-"))) {
      script = arg;
    } else {
      return usageError("cannot use argument '" + std::string(arg) + "'");
    }
  }

  // Close-on-exec: the programs a session runs do not inherit the script.
  const bool fromFile = !script.empty() && script != "-";
  const FileDescriptor scriptFile(fromFile ? open(script.c_str(), O_RDONLY | O_CLOEXEC) : -1);
  if (fromFile && scriptFile.get() < 0)
    return usageError("cannot read " + script + ": " + std::strerror(errno));

  // SIGINT and SIGTERM are taken by a thread of their own once the bus exists;
  // every thread started from here on has them blocked.
  ormsim::blockStopSignals();
  ormsim::adoptOrphans();
  ormsim::Session session(options, std::cout, std::cerr);
  ormsim::handleStopSignals(session.busDirectory());
  for (const std::string& choice : boardChoices)
    if (!session.plug(choice)) return 2;
  const int status = runSession(session, commands, scriptFile.get(), script);
  ormsim::waitIfStopping();
  return status;
}
