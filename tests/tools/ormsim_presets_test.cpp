// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// ormsim --presets end to end: boards that arrive programmed, plugged so or
// back from the real loader, get their presets through the real ormctl.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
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

// Two identical raw boards told apart by their places; the loader programs
// each, and each gets its own preset; a board whose preset does not fit it
// keeps the firmware's state; a board plugged programmed gets its model's.
TEST(OrmsimPresets, TheLoadersBoardsGetTheirPresetsByPlace) {
  const std::string file = ::testing::TempDir() + "ormsim presets.toml";
  std::ofstream(file) << "[\"1-2.3\"]\noutputs = 0x01\nlines = 0x05\n"
                         "[\"1-2.4\"]\noutputs = 0x03\nlines = 0x0302\n"
                         "[brodny]\nlines = 0x10000\n"
                         "[pelvor]\noutputs = 0x0f\nlines = 0xdeadbeef\n";
  const Outcome run = ormsim("--presets '" + file +
                             "' --board tavro:raw@1-2.3 --board tavro:raw@1-2.4 "
                             "--board brodny:raw@1-5 --exec 'run OrmelLoader' "
                             "--exec 'run OrmelLoader' "
                             "--exec 'plug pelvor@1-6' --exec 'show 1' --exec 'show 2' "
                             "--exec 'show 3' --exec 'show 4'");
  std::filesystem::remove(file);
  EXPECT_EQ(run.status, 0) << run.output;
  const std::string expected[] = {
      "ormsim: board 1 arrived programmed at 1-2.3: its preset\n",
      "ormsim: board 2 arrived programmed at 1-2.4: its preset\n",
      "board 1: Tavro, programmed (product 0x8001), Bus 001 Device ",
      "lines 31-0: 00000000 00000000 00000000 00000101 (0x00000005); output mask 0x01",
      "lines 31-0: 00000000 00000000 00000011 00000010 (0x00000302); output mask 0x03",
      ":8: board 2 (Brodny) at 1-5: [brodny]: lines 0x10000 do not fit its 16 lines (0 to "
      "0xffff); nothing applied\n",
      "lines 15-0: 00000000 00000000 (0x0000); output mask 0x00",
      "ormsim: board 4 arrived programmed at 1-6: its preset\n",
      "(0xdeadbeef); output mask 0x0f",
  };
  for (const std::string& part : expected)
    EXPECT_TRUE(contains(run.output, part)) << part << "\n--- in:\n" << run.output;
  // The programs run once per arrival, not once per report.
  std::size_t applies = 0;
  for (std::size_t at = 0; (at = run.output.find("its preset\n", at)) != std::string::npos; ++at)
    ++applies;
  EXPECT_EQ(applies, 4u) << run.output;
}

TEST(OrmsimPresets, WithoutTheOptionNoPresetIsApplied) {
  const Outcome run = ormsim("--board pelvor --exec 'show 1'");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_FALSE(contains(run.output, "its preset")) << run.output;
  EXPECT_TRUE(contains(run.output, "output mask 0x00")) << run.output;
}

}  // namespace
