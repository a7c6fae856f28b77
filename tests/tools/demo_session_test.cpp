// ormsim end to end: the demo session, and a script that stops at its first
// failure. ormsim runs the real OrmelLoader and ormctl on its emulated bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

struct Outcome {
  int status;
  std::string output;
};

Outcome ormsim(const std::string& arguments) {
  const std::string command = std::string(ORMSIM) + " " + arguments + " 2>&1 </dev/null";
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
      "ormsim: board 1 plugged: Tavro, raw (product 0x0001), address 1-2\n",
      // A loader with stand-in images says so on standard error first.
      "ormsim> run OrmelLoader\n",
      "Tavro programmed. Product ID: 8001\normsim: exit status 0\n"
      "ormsim: board 1 is now Tavro, programmed (product 0x8001)",
      "Brodny programmed. Product ID: 8030\normsim: exit status 0\n",
      "    0  0x8001   Tavro             4               3\n"
      "    1  0x8030   Brodny            2               0\n",
      "board 0 (Tavro): lines 31-0 = 0x8000a5c3 = 10000000 00000000 10100101 11000011\n",
      "board 1 (Brodny): byte 1 (lines 15-8) = 0x0f = 00001111\n",
      "ormctl: board 1 (Brodny): The line number is beyond the board's digital lines (lines 0 "
      "to 15).\n"
      "ormsim: exit status 1\n",
      // Loaded with 1000; one clock loads the count, 249 count it down.
      "board 0 (Tavro): block 0 counter 1 = 751 (0x02ef)\n",
  };
  for (const char* part : expected)
    EXPECT_TRUE(contains(run.output, part)) << part << "\n--- in:\n" << run.output;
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

}  // namespace
