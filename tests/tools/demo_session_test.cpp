// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// ormsim end to end: the demo session, and a script that stops at its first
// failure. ormsim runs the real OrmelLoader and ormctl on its emulated bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Outcome {
  int status;
  std::string output;
};

// Runs ormsim with the arguments, `prefix` before it on the shell's command
// line (variables, a tracer).
Outcome ormsim(const std::string& arguments, const std::string& prefix = "") {
  const std::string command = prefix + ORMSIM + " " + arguments + " 2>&1 </dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "cannot start ormsim"};
  std::string output;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int raw = pclose(pipe);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, output};
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(OrmsimSession, DemoProgramsBoardsAndDrivesThem) {
  const Outcome run = ormsim(DEMO_SESSION);
  EXPECT_EQ(run.status, 0) << run.output;
  const char* expected[] = {
      // The bus address as lsusb writes it, beside the place ormctl names.
      "ormsim: board 1 plugged: Tavro, raw (product 0x0001), Bus 001 Device 002, place 1-1\n",
      "ormsim: board 2 plugged: Brodny, raw (product 0x0030), Bus 001 Device 003, place 1-2\n",
      // A loader with stand-in images says so on standard error first.
      "ormsim> run OrmelLoader\n",
      "Tavro programmed. Product ID: 8001\normsim: exit status 0\n"
      "ormsim: board 1 is now Tavro, programmed (product 0x8001)",
      "Brodny programmed. Product ID: 8030\normsim: exit status 0\n",
      "    0  0x8001   Tavro             4               3  1-1\n"
      "    1  0x8030   Brodny            2               0  1-2\n",
      "board 0 (Tavro): lines 31-0 = 0x8000a5c3 = 10000000 00000000 10100101 11000011\n",
      "board 1 (Brodny): byte 1 (lines 15-8) = 0x0f = 00001111\n",
      "ormctl: board 1 (Brodny): The line number is beyond the board's digital lines (lines 0 "
      "to 15).\n"
      "ormsim: exit status 1\n",
      // Loaded with 1000; one clock loads the count, 249 count it down.
      "board 0 (Tavro): block 0 counter 1 = 751 (0x02ef)\n",
      // The failure on purpose is announced; the session ends saying it succeeded.
      "== A mistake on purpose: the Brodny has lines 0 to 15, so ormctl refuses line 16\n",
      "== The demo succeeded: OrmelLoader programmed both boards and ormctl drove them.\n",
  };
  for (const char* part : expected)
    EXPECT_TRUE(contains(run.output, part)) << part << "\n--- in:\n" << run.output;
  EXPECT_TRUE(run.output.ends_with("drove them.\n")) << run.output;
}

// ormsim --firmware-dir reaches the loaders a session runs, however started.
TEST(OrmsimSession, FirmwareDirReachesTheLoadersItRuns) {
  const std::string dir = ::testing::TempDir() + "ormsim_firmware";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/brodny.hex") << ":0200000080FE80\n:00000001FF\n";
  const Outcome run = ormsim("--firmware-dir " + dir +
                             " --board brodny --exec 'run sh -c \"OrmelLoader --verbose\"'");
  std::filesystem::remove_all(dir);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(contains(run.output, "the Brodny board gets the file " + dir + "/brodny.hex\n"))
      << run.output;
  EXPECT_TRUE(contains(run.output, "Brodny programmed. Product ID: 8030\n")) << run.output;
}

// Without --firmware-dir, a session's loaders take the stand-in images that
// come with ormsim (beside it, as installed); ORMEL_FIRMWARE_DIR, when set,
// is the user's choice and stays.
TEST(OrmsimSession, LoadersTakeOrmsimsStandInImagesUnlessToldOtherwise) {
  const std::string own = ::testing::TempDir() + "ormsim_own_firmware";
  std::filesystem::create_directories(own);
  std::ofstream(own + "/zephal.hex") << ":0200000080FE80\n:00000001FF\n";
  struct Case {
    std::string environment;
    std::string file;
  };
  const Case cases[] = {
      {"env -u ORMEL_FIRMWARE_DIR ", "/share/ormsim/firmware/zephal.hex\n"},
      {"env ORMEL_FIRMWARE_DIR=" + own + " ", own + "/zephal.hex\n"},
  };
  for (const Case& c : cases) {
    const Outcome run =
        ormsim("--board zephal:raw --exec 'run sh -c \"OrmelLoader --verbose\"'", c.environment);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "the Zephal board gets the file ")) << run.output;
    EXPECT_TRUE(contains(run.output, c.file)) << c.file << "\n--- in:\n" << run.output;
    EXPECT_TRUE(contains(run.output, "Zephal programmed. Product ID: 8020\n")) << run.output;
  }
  std::filesystem::remove_all(own);
}

TEST(OrmsimSession, ScriptKeepsBoardStateAndStopsAtItsFirstFailure) {
  const std::string script = ::testing::TempDir() + "ormsim_failing.session";
  std::ofstream(script) << "plug brodny:programmed tavro:programmed\n"
                           "run ormctl config 1 --mask 3\n"
                           "run ormctl lines 1 0x1234\n"
                           "unplug 2\n"
                           "run ormctl lines 0\n"  // the Brodny, alone now, kept its latches
                           "run ormctl lines 1\n"
                           "echo not reached\n";
  const Outcome run = ormsim(script);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(contains(run.output, "board 1 (Brodny): lines 15-0 set to 0x1234\n")) << run.output;
  EXPECT_TRUE(contains(run.output, "board 0 (Brodny): lines 15-0 = 0x1234"));
  EXPECT_TRUE(contains(run.output, "ormctl: board 1: No board has that index"));
  EXPECT_FALSE(contains(run.output, "not reached"));
}

// Signals that change on their own: a square wave on an input line, and
// counters at a rate of the session's choosing.
TEST(OrmsimSession, SquareWavesAndCounterClocks) {
  const Outcome run = ormsim(
      "--board tavro:programmed --exec 'wave 1 line 3 2000' --exec 'clock 1 1000' "
      "--exec 'run ormctl counter 0 0 1 mode 0 load 1000' --exec 'tick 1000' --exec 'show 1' "
      "--exec 'tick 1000' --exec 'show 1' --exec 'wave 1 line 32 2000'");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(contains(run.output, "lines 31-0: 00000000 00000000 00000000 00001000 (0x00000008)"))
      << run.output;
  EXPECT_TRUE(contains(run.output, "lines 31-0: 00000000 00000000 00000000 00000000 (0x00000000)"))
      << run.output;
  // At 1 kHz: the first ms loads the count, the second counts one.
  EXPECT_TRUE(contains(run.output, "counter 1 mode 0 count 999")) << run.output;
  EXPECT_TRUE(contains(run.output, "wave: line 0 to 31")) << run.output;
  const Outcome raw = ormsim("--board brodny:raw --exec 'clock 1 10'");
  EXPECT_EQ(raw.status, 1);
  EXPECT_TRUE(contains(raw.output, "clock: board 1 is not programmed yet")) << raw.output;
}

TEST(OrmsimSession, RefusesBadArguments) {
  const Outcome run = ormsim("--board pelvor:raw --exec boards");
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(contains(run.output, "pelvor boards exist only programmed")) << run.output;
  EXPECT_EQ(ormsim("--timeout 0").status, 2);
}

// ---- programs that outlive their time, ormsim stopped, unreadable input ----

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether the process exists and has not ended (a zombie has ended).
bool processRuns(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Waits until the file holds a whole line (written by a program ormsim runs).
std::string waitForLine(const std::string& path) {
  for (int turn = 0; turn < 3000; ++turn) {  // only against a hang
    const std::string text = readAll(path);
    if (text.ends_with('\n')) return text.substr(0, text.size() - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

// A program that leaves a process of its own behind: it writes that
// process's ID, then waits for it.
std::string backgroundSleeper(const std::string& pidFile) {
  return "run sleep 300 & echo $! > " + pidFile + "; wait";
}

TEST(OrmsimPrograms, NothingAProgramStartedOutlivesItsTimeout) {
  const std::string pidFile = ::testing::TempDir() + "ormsim_timeout.pid";
  std::remove(pidFile.c_str());
  const std::string output = ::testing::TempDir() + "ormsim_timeout.out";
  // Output to a file, not a pipe: a leftover process would not hold this up.
  const int raw = std::system((std::string(ORMSIM) + " --timeout 1 --exec '" +
                               backgroundSleeper(pidFile) + "' >" + output + " 2>&1 </dev/null")
                                  .c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_TRUE(contains(readAll(output), "did not end; stopped it")) << readAll(output);
  const pid_t sleeper = std::stoi(waitForLine(pidFile));
  EXPECT_FALSE(processRuns(sleeper)) << "sleep " << sleeper << " outlived the timeout";
  if (processRuns(sleeper)) kill(sleeper, SIGKILL);
}

TEST(OrmsimPrograms, StoppedOrmsimEndsItsProgramsAndRemovesItsBus) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const std::string pidFile = ::testing::TempDir() + "ormsim_signal.pid";
    const std::string busFile = ::testing::TempDir() + "ormsim_signal.bus";
    std::remove(pidFile.c_str());
    std::remove(busFile.c_str());
    const std::string command =
        "run echo $UMOCKDEV_DIR > " + busFile + "; sleep 300 & echo $! > " + pidFile + "; wait";
    // Only async-signal-safe calls between fork and exec: what the child
    // needs is made first.
    const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(nothing, 0);
    const pid_t ormsim = fork();
    ASSERT_GE(ormsim, 0);
    if (ormsim == 0) {
      dup2(nothing, STDIN_FILENO);
      dup2(nothing, STDOUT_FILENO);
      execl(ORMSIM, ORMSIM, "--exec", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(nothing);
    const std::string bus = waitForLine(busFile);
    const std::string sleeperText = waitForLine(pidFile);
    ASSERT_FALSE(bus.empty());
    ASSERT_FALSE(sleeperText.empty());
    const pid_t sleeper = std::stoi(sleeperText);
    ASSERT_TRUE(std::filesystem::exists(bus));

    kill(ormsim, signal);
    int raw = 0;
    ASSERT_EQ(waitpid(ormsim, &raw, 0), ormsim);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 128 + signal);
    EXPECT_FALSE(processRuns(sleeper));
    EXPECT_FALSE(std::filesystem::exists(bus)) << bus;
    if (processRuns(sleeper)) kill(sleeper, SIGKILL);
  }
}

TEST(OrmsimPrograms, ScriptThatCannotBeReadIsAnError) {
  const std::string dir = ::testing::TempDir() + "ormsim_script_dir";
  std::filesystem::create_directories(dir);
  struct Case {
    std::string script;
    std::string message;
  };
  const Case cases[] = {
      {dir, "ormsim: cannot read " + dir + ": Is a directory\n"},
      {"/dev/zero", "ormsim: a line of /dev/zero is longer than 4096 characters\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const Outcome run = ormsim(c.script);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_TRUE(contains(run.output, c.message)) << run.output;
  }
}

TEST(OrmsimPrograms, ProgramsDoNotInheritTheScript) {
  const std::string script = ::testing::TempDir() + "ormsim_descriptors.session";
  std::ofstream(script) << "run ls -l /proc/$$/fd/\n";
  const Outcome run = ormsim(script);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(contains(run.output, "/dev/null")) << run.output;  // the listing was made
  EXPECT_FALSE(contains(run.output, "-> " + script)) << run.output;
}

// ---- the command line and the programs' PATH ----

// The column where the text after the name and its arguments starts, for
// each line of a block of "  name args   what it does" lines.
std::vector<std::size_t> descriptionColumns(const std::string& block) {
  std::vector<std::size_t> columns;
  std::istringstream lines(block);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("  ") || line[2] == ' ') continue;  // not a row's first line
    const std::size_t gap = line.find("  ", 2);
    if (gap == std::string::npos) continue;
    columns.push_back(line.find_first_not_of(' ', gap));
  }
  return columns;
}

TEST(OrmsimHelp, ListsEveryCommandInAlignedColumns) {
  const Outcome run = ormsim("--help");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::size_t commands = run.output.find("Session commands");
  const std::size_t models = run.output.find("\nModels: ");
  ASSERT_NE(commands, std::string::npos) << run.output;
  ASSERT_NE(models, std::string::npos) << run.output;
  const std::string options = run.output.substr(0, run.output.find("\nWithout"));
  const std::string session = run.output.substr(commands, models - commands);
  for (const std::string& block : {options, session}) {
    const std::vector<std::size_t> columns = descriptionColumns(block);
    ASSERT_GE(columns.size(), 4u) << block;
    for (const std::size_t column : columns) EXPECT_EQ(column, columns.front()) << block;
  }
  for (const char* command : {"plug", "unplug", "boards", "show", "input", "wave", "clock", "tick",
                              "run", "try", "start", "wait", "echo", "help", "quit, exit"})
    EXPECT_TRUE(contains(session, "\n  " + std::string(command) + " ")) << command << session;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

TEST(OrmsimPrograms, SeeTheUsersPathFirstAndTheBuildsProgramsAfterIt) {
  // An ormctl of the user's own, first on the PATH ormsim was given.
  const std::string dir = ::testing::TempDir() + "ormsim_user_path";
  std::filesystem::create_directories(dir);
  const std::string fake = dir + "/ormctl";
  std::ofstream(fake) << "#!/bin/sh\necho the users ormctl\n";
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  const std::string userPath = dir + ":" + std::getenv("PATH");
  const std::string ownDirectory = std::filesystem::path(ORMSIM).parent_path().string();
  const Outcome run = ormsim(
      "--exec 'run echo \"$PATH\"' --exec 'run ormctl --version' "
      "--exec 'run command -v OrmelLoader'",
      "PATH='" + userPath + "' ");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(contains(run.output, "\n" + userPath + ":" + ownDirectory + "\n")) << run.output;
  EXPECT_TRUE(contains(run.output, "\nthe users ormctl\n")) << run.output;
  EXPECT_TRUE(contains(run.output, "\n" + ownDirectory + "/OrmelLoader\n")) << run.output;
}

// ---- each message in one write ----

TEST(OrmsimMessages, EachGoesOutInOneWrite) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  const std::string trace = ::testing::TempDir() + "ormsim_writes.trace";
  // LeakSanitizer cannot run under a tracer: a sanitized build is traced
  // without it.
  const std::string traced =
      "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "
      "strace -f -qq -e trace=write -e signal=none -s 4096 -o " +
      trace + " ";
  const Outcome run =
      ormsim("--board brodny:programmed --exec boards --exec 'show 1' --exec 'tick x'", traced);
  EXPECT_EQ(run.status, 1) << run.output;
  const std::string writes = readAll(trace);
  // As strace shows the text of one write call.
  const char* messages[] = {
      R"("ormsim: board 1 plugged: Brodny, programmed (product 0x8030), Bus 001 Device 002, place 1-1\n")",
      R"("board  model    state       product  bus/dev  place\n    1  Brodny   programmed  0x8030   001/002  1-1\n")",
      R"("board 1: Brodny, programmed (product 0x8030), Bus 001 Device 002, place 1-1\n  lines 15-0: )",
      R"("ormsim: tick: a number of microseconds (up to one hour)\n")",
  };
  for (const char* message : messages)
    EXPECT_TRUE(contains(writes, message)) << message << "\n--- in:\n" << writes;
  const Outcome usage = ormsim("--bogus", traced);
  EXPECT_EQ(usage.status, 2);
  EXPECT_TRUE(contains(readAll(trace), R"("ormsim: cannot use argument '--bogus'\nusage: ormsim )"))
      << readAll(trace);
}

// ---- an interactive session on a terminal ----

// ormsim on a pseudo-terminal of its own, as a user at a terminal runs it.
class TerminalSession {
 public:
  TerminalSession() {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      execl(ORMSIM, ORMSIM, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~TerminalSession() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  bool started() const { return pid_ > 0; }
  void type(std::string_view keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Reads until `text` appears after what earlier calls consumed; true when
  // it did (the limit only guards against a hang).
  bool awaitOutput(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
      if (const std::size_t at = screen_.find(text, consumed_); at != std::string::npos) {
        consumed_ = at + text.size();
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline || !readSome()) return false;
    }
  }
  // Reads to the end and returns ormsim's exit status (-1: not an exit).
  int awaitExit() {
    while (readSome()) {
    }
    int raw = 0;
    waitpid(pid_, &raw, 0);
    ended_ = true;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  const std::string& screen() const { return screen_; }

 private:
  bool readSome() {
    pollfd watched{master_, POLLIN, 0};
    if (poll(&watched, 1, 1000) < 0 && errno != EINTR) return false;
    if ((watched.revents & (POLLIN | POLLHUP)) == 0) return true;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;  // EIO: the terminal's other side is closed
    // The terminal ends its lines with "\r\n": kept as "\n".
    for (const char c : std::string_view(buffer, static_cast<std::size_t>(n)))
      if (c != '\r') screen_ += c;
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  std::string screen_;
  std::size_t consumed_ = 0;
};

// Whether a process runs with exactly these arguments; waits for one to
// start (the limit only guards against a hang).
bool awaitProcess(const std::vector<std::string>& arguments) {
  std::string wanted;
  for (const std::string& argument : arguments) wanted += argument + '\0';
  for (int turn = 0; turn < 6000; ++turn) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error))
      if (readAll((entry.path() / "cmdline").string()) == wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(OrmsimInteractive, CtrlCGoesToTheProgramAndTheSessionGoesOn) {
  TerminalSession terminal;
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.awaitOutput("ormsim> ")) << terminal.screen();
  // Ctrl-C while a program runs: the program gets SIGINT (its shell ends
  // with 128 + 2), not SIGTERM, and the session goes on. (A duration no
  // other process uses: the program is known by its arguments. Awaiting an
  // echo instead could send the signal while the shell is between its
  // commands, where it takes it only once the next has ended.)
  const std::string duration = std::to_string(100000 + getpid());
  terminal.type("run sleep " + duration + "\n");
  ASSERT_TRUE(awaitProcess({"sleep", duration})) << terminal.screen();
  terminal.type("\x03");
  ASSERT_TRUE(terminal.awaitOutput("ormsim: exit status 130\n")) << terminal.screen();
  ASSERT_TRUE(terminal.awaitOutput("ormsim> ")) << terminal.screen();
  // Ctrl-C at the prompt, with and without a line begun: a fresh prompt,
  // and the line begun is dropped.
  terminal.type("\x03");
  ASSERT_TRUE(terminal.awaitOutput("ormsim> ")) << terminal.screen();
  terminal.type("echo dropped\x03");
  ASSERT_TRUE(terminal.awaitOutput("ormsim> ")) << terminal.screen();
  terminal.type("echo still here\n");
  ASSERT_TRUE(terminal.awaitOutput("still here")) << terminal.screen();
  terminal.type("exit\n");
  EXPECT_EQ(terminal.awaitExit(), 0) << terminal.screen();
  EXPECT_FALSE(contains(terminal.screen(), "cannot read")) << terminal.screen();
  EXPECT_FALSE(contains(terminal.screen(), "\ndropped")) << terminal.screen();
}

TEST(OrmsimInteractive, EndOfInputEndsTheSession) {
  TerminalSession terminal;
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.awaitOutput("ormsim> ")) << terminal.screen();
  terminal.type("\x04");  // Ctrl-D
  EXPECT_EQ(terminal.awaitExit(), 0) << terminal.screen();
}

}  // namespace
