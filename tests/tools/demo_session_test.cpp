// ormsim end to end: the demo session, and a script that stops at its first
// failure. ormsim runs the real OrmelLoader and ormctl on its emulated bus.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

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
      "ormsim> run OrmelLoader\nTavro programmed. Product ID: 8001\normsim: exit status 0\n"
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
  for (const char* part : expected) EXPECT_TRUE(contains(run.output, part)) << part;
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

}  // namespace
