// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// ormsim: virtual boards on an emulated USB bus. The loader, ormctl and any
// program linked with ormlink see them as real USB devices.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/vendor_id.h"
#include "common/version_line.h"
#include "common/whole_lines.h"
#include "host/emu/preload.h"
#include "loader/loader_options.h"
#include "tools/common/file_descriptor.h"
#include "tools/common/numbers.h"
#include "tools/common/output_end.h"
#include "tools/ormsim/board_choice.h"
#include "tools/ormsim/line_reader.h"
#include "tools/ormsim/session.h"
#include "tools/ormsim/shell_command.h"
#include "tools/ormsim/stop_signals.h"

namespace {

constexpr std::string_view kUsage =
    "usage: ormsim [--board BOARDS]... [--exec COMMAND]... [--wall-clock]\n"
    "              [--timeout SECONDS] [--firmware-dir DIR] [--presets FILE]\n"
    "              [SCRIPT | -]\n"
    "       ormsim --help | --version\n";

// Writes one message to the stream in one write.
void say(std::ostream& stream, const std::string& message) {
  stream << message;
  stream.flush();
}

// The options as help shows them: name and argument, then what it does (a
// line break starts an indented line).
struct OptionHelp {
  std::string_view usage;
  std::string does;
};

std::string optionsText() {
  const OptionHelp options[] = {
      {"--board BOARDS",
       "plug boards at the start: MODEL[:raw|:programmed][:COUNT]\n[@PLACE][#SERIAL] (PLACE: "
       "1-2.3, a hub port path)\n(" +
           ormsim::rawModelNames() + " start raw, the others programmed)"},
      {"--exec COMMAND", "run one session command (repeatable, in order)"},
      {"--wall-clock",
       "board time follows the wall clock (default: it moves only with 'tick', so counts are "
       "repeatable)"},
      {"--timeout SECONDS", "how long a program may run before it is stopped (30)"},
      {"--firmware-dir DIR", "the loaders it runs take <model>.hex from DIR"},
      {"--presets FILE",
       "each board that arrives programmed (plugged so, or back from the loader) gets its preset "
       "from FILE: ormctl apply --config FILE PLACE"},
      {"SCRIPT", "a file of session commands; '-' reads standard input"},
  };
  std::size_t width = 0;
  for (const OptionHelp& option : options) width = std::max(width, option.usage.size());
  // What each does goes in a column of its own, its words wrapped to fit.
  const std::size_t indent = 2 + width + 2;
  constexpr std::size_t kLineWidth = 79;
  std::string text;
  for (const OptionHelp& option : options) {
    std::string line = "  " + std::string(option.usage);
    line.resize(indent, ' ');
    bool lineHasWords = false;
    std::string_view does = option.does;
    while (!does.empty()) {
      const std::size_t end = std::min(does.find_first_of(" \n"), does.size());
      const std::string_view word = does.substr(0, end);
      if (lineHasWords && line.size() + 1 + word.size() > kLineWidth) {
        text += line + "\n";
        line.assign(indent, ' ');
        lineHasWords = false;
      }
      if (lineHasWords) line += ' ';
      line += word;
      lineHasWords = true;
      if (end < does.size() && does[end] == '\n') {
        text += line + "\n";
        line.assign(indent, ' ');
        lineHasWords = false;
      }
      does.remove_prefix(std::min(end + 1, does.size()));
    }
    text += line + "\n";
  }
  return text;
}

void printHelp() {
  say(std::cout,
      "ormsim: virtual boards on an emulated USB bus, and commands run against them.\n\n" +
          std::string(kUsage) + "\n" + optionsText() + R"(
Without --exec or SCRIPT, ormsim reads commands from standard input: an
interactive shell on a terminal, where Ctrl-C goes to the program running
and 'exit' or the end of input (Ctrl-D) ends the session. A script (or
--exec) stops at the first command that fails, with exit status 1. Input
that cannot be read, or a line longer than 4096 characters, ends ormsim with
exit status 2. SIGTERM (and, outside an interactive session, SIGINT) ends
the programs it runs, removes its emulated bus and ends ormsim with status
128 + the signal.

)" + ormsim::Session::helpText() +
          "\nModels: " + ormsim::modelNames() + "\n");
}

int usageError(const std::string& message) {
  say(std::cerr, "ormsim: " + message + "\n" + std::string(kUsage));
  return 2;
}

enum class RunResult { ok, commandFailed, inputFailed };

// Runs the commands read from `fd`; a script stops at the first failure. An
// input that cannot be read, or a line longer than the reader takes, is an
// error of its own (status 2), not the end of the commands.
RunResult runCommands(ormsim::Session& session, int fd, const std::string& name, bool interactive) {
  ormsim::LineReader reader(fd, interactive ? ormsim::promptInterrupts() : -1);
  std::string line;
  while (!session.quitRequested()) {
    if (interactive) say(std::cout, "ormsim> ");
    const ormsim::LineReader::Result result = reader.next(line);
    if (result == ormsim::LineReader::Result::end) break;
    if (result == ormsim::LineReader::Result::interrupted) {
      say(std::cout, "\n");  // Ctrl-C at the prompt: a fresh one
      continue;
    }
    if (result == ormsim::LineReader::Result::readError) {
      say(std::cerr, "ormsim: cannot read " + name + ": " + std::strerror(reader.error()) + "\n");
      return RunResult::inputFailed;
    }
    if (result == ormsim::LineReader::Result::tooLong) {
      say(std::cerr, "ormsim: a line of " + name + " is longer than " +
                         std::to_string(ormsim::LineReader::kMaxLine) + " characters\n");
      return RunResult::inputFailed;
    }
    const std::string_view text = line;
    const bool quiet = text.empty() || text.front() == '#' || text.starts_with("echo");
    if (!interactive && !quiet) say(std::cout, "ormsim> " + line + "\n");
    if (!session.execute(line) && !interactive) return RunResult::commandFailed;
  }
  if (interactive) say(std::cout, "\n");
  return RunResult::ok;
}

// The --exec commands, then the script or standard input: the exit status.
int runSession(ormsim::Session& session, const std::vector<std::string>& commands, int scriptFd,
               const std::string& script, bool interactive) {
  for (const std::string& command : commands) {
    if (session.quitRequested()) return 0;
    say(std::cout, "ormsim> " + command + "\n");
    if (!session.execute(command)) return 1;
  }
  RunResult result = RunResult::ok;
  if (scriptFd >= 0)
    result = runCommands(session, scriptFd, script, false);
  else if (script == "-" || commands.empty())
    result = runCommands(session, STDIN_FILENO, "standard input", interactive);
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

// The libraries the programs it runs preload, in the package's private
// library directory relative to this program (the build tree has the same
// layout around ormsim).
emu::PreloadLibraries preloadLibraries() {
  const std::string directory = ormsim::ownDirectory() + "/" + ORMSIM_PRIVATE_LIBDIR + "/";
  return {.eventSocketNames = directory + ORMSIM_EVENT_NAMES_LIBRARY,
          .accessShim = directory + ORMSIM_ACCESS_SHIM};
}

// While it lives, std::cout and std::cerr write through the given buffers.
class StandardStreams {
 public:
  StandardStreams(std::streambuf* out, std::streambuf* err)
      : out_(std::cout.rdbuf(out)), err_(std::cerr.rdbuf(err)) {}
  ~StandardStreams() {
    std::cout.rdbuf(out_);
    std::cerr.rdbuf(err_);
  }
  StandardStreams(const StandardStreams&) = delete;
  StandardStreams& operator=(const StandardStreams&) = delete;

 private:
  std::streambuf* out_;
  std::streambuf* err_;
};

int runOrmsim(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
  // Every line leaves in one write(2): with many boards a listing is longer
  // than a pipe takes at once, and a line split over writes could be torn by
  // another process's text.
  orm::WholeLines outBuffer(STDOUT_FILENO);
  orm::WholeLines errBuffer(STDERR_FILENO);
  const StandardStreams streams(&outBuffer, &errBuffer);
  int status = runOrmsim(argc, argv);
  // What could not be written makes the run a failure.
  switch (tools::endOutput(std::cout, outBuffer, std::cerr, "ormsim")) {
    case tools::OutputEnd::written:
      break;
    case tools::OutputEnd::readerGone:
      // As any program in a pipeline whose reader has gone.
      std::signal(SIGPIPE, SIG_DFL);
      std::raise(SIGPIPE);
      return 128 + SIGPIPE;
    case tools::OutputEnd::failed:
      if (status == 0) status = 1;
      break;
  }
  return status;
}

namespace {

int runOrmsim(int argc, char** argv) {
  // The programs started from here find the boards only under the preload
  // library, which they inherit.
  if (!emu::underPreload()) {
    const emu::PreloadLibraries libraries = preloadLibraries();
    if (access(libraries.eventSocketNames.c_str(), R_OK) != 0) {
      say(std::cerr, "ormsim: cannot read " + libraries.eventSocketNames + ": " +
                         std::strerror(errno) + " (an incomplete installation?)\n");
      return 1;
    }
    emu::reexecUnderPreload(argv, libraries);
  }
  // The loader and ormctl beside ormsim (installed, or linked there in the
  // build tree) come after the user's own programs.
  const std::string directory = ormsim::ownDirectory();
  if (!directory.empty() && (access((directory + "/OrmelLoader").c_str(), X_OK) == 0 ||
                             access((directory + "/ormctl").c_str(), X_OK) == 0))
    ormsim::appendToPath(directory);

  // The loaders of a session take the stand-in images that come with ormsim
  // (harmless to emulated boards), unless ORMEL_FIRMWARE_DIR or
  // --firmware-dir names another directory.
  const std::string standIns =
      std::filesystem::path(ormsim::ownDirectory() + "/" + ORMSIM_FIRMWARE_DIR).lexically_normal();
  if (access(standIns.c_str(), R_OK | X_OK) == 0)
    setenv(loader::kFirmwareDirVariable, standIns.c_str(), 0);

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
      say(std::cout, orm::versionLine("ormsim", ORM_VENDOR_ID));
      return 0;
    } else if (arg == "--wall-clock") {
      options.wallClock = true;
    } else if ((arg == "--board" || arg == "-b") && hasValue) {
      boardChoices.emplace_back(args[++i]);
    } else if ((arg == "--exec" || arg == "-e") && hasValue) {
      commands.emplace_back(args[++i]);
    } else if (arg == "--timeout" && hasValue) {
      const auto seconds = tools::parseNumber(args[++i], 3600);
      if (!seconds || *seconds == 0) return usageError("--timeout takes 1 to 3600 seconds");
      options.programGuard = std::chrono::seconds(*seconds);
    } else if (arg == "--firmware-dir" && hasValue) {
      // Every loader the session starts, however it is started, looks there.
      setenv(loader::kFirmwareDirVariable, std::string(args[++i]).c_str(), 1);
    } else if (arg == "--presets" && hasValue) {
      options.presets = std::string(args[++i]);
      if (options.presets->empty()) return usageError("--presets needs a file name");
    } else if (script.empty() && (arg == "-" || !arg.starts_with("-"))) {
      script = arg;
    } else {
      return usageError("cannot use argument '" + std::string(arg) + "'");
    }
  }

  // Close-on-exec: the programs a session runs do not inherit the script.
  const bool fromFile = !script.empty() && script != "-";
  const tools::FileDescriptor scriptFile(fromFile ? open(script.c_str(), O_RDONLY | O_CLOEXEC)
                                                  : -1);
  if (fromFile && scriptFile.get() < 0)
    return usageError("cannot read " + script + ": " + std::strerror(errno));

  // SIGINT and SIGTERM are taken by a thread of their own once the bus exists;
  // every thread started from here on has them blocked.
  // As a shell: interactive when it reads its commands from a terminal.
  const bool interactive = script.empty() && commands.empty() && isatty(STDIN_FILENO) != 0;
  ormsim::blockStopSignals();
  ormsim::adoptOrphans();
  ormsim::Session session(options, std::cout, std::cerr);
  ormsim::handleStopSignals(session.busDirectory(), interactive);
  for (const std::string& choice : boardChoices)
    if (!session.plug(choice)) return 2;
  const int status = runSession(session, commands, scriptFile.get(), script, interactive);
  ormsim::waitIfStopping();
  return status;
}

}  // namespace
