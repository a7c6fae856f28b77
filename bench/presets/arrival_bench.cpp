// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// A preset at a programmed board's arrival, on emulated boards: the real
// ormctl, run as the preset unit runs it (`ormctl apply LOCATION`), gives a
// Tavro its outputs, lines and three counters.
//  BM_ArrivalToPresetApplied  from the board's plug to ormctl's end
//  BM_UnitStartToPresetApplied  from ormctl's start to its end (the board
//                               is there already): what the unit adds
// Both report the requests the board was sent, by kind; the preset's budget is
// one configuration, one write of the lines and one request per counter.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/board_protocol.h"
#include "common/vendor_id.h"
#include "host/boards/programmed_board.h"
#include "host/emu/preload.h"
#include "host/emu/usb_emulator.h"

extern char** environ;

namespace {

constexpr std::uint16_t kTavro = 0x8001;
constexpr std::size_t kCounters = 3;

std::string presetsFile() {
  static const std::string path = [] {
    std::string name = "/tmp/ormel-presets-bench-" + std::to_string(getpid()) + ".toml";
    std::ofstream(name) << "[\"1-2.3\"]\n"
                           "outputs = 0x03\n"
                           "lines = 0x00000105\n"
                           "tristate = false\n"
                           "counters = [ { block = 0, counter = 0, mode = 2, load = 1000 },\n"
                           "             { block = 1, counter = 2, mode = 3, load = 50 },\n"
                           "             { block = 2, counter = 1, mode = 0 } ]\n";
    return name;
  }();
  return path;
}

// Runs ormctl apply for the board at 1-2.3 as the unit does; its exit status.
int applyPreset() {
  const std::string config = presetsFile();
  std::vector<std::string> args{ORMCTL, "apply", "--config", config, "1-2.3"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

struct Counts {
  double all = 0, configurations = 0, lineWrites = 0, counterRequests = 0;
};

// The vendor requests the board was sent (descriptors and its serial number aside).
Counts countRequests(const emu::UsbEmulator& emulator, emu::BoardId board) {
  Counts counts;
  for (const emu::RequestRecord& r : emulator.requests(board)) {
    if ((r.setup.bmRequestType & 0x60) != 0x40) continue;
    ++counts.all;
    if (r.setup.bRequest == protocol::kDioConfig) ++counts.configurations;
    if (r.setup.bRequest == protocol::kDioWrite) ++counts.lineWrites;
    if (r.setup.bRequest == protocol::kCounterMode ||
        r.setup.bRequest == protocol::kCounterModeLoad)
      ++counts.counterRequests;
  }
  return counts;
}

void report(benchmark::State& state, const Counts& counts) {
  state.counters["requests"] = counts.all;
  state.counters["configurations"] = counts.configurations;
  state.counters["line_writes"] = counts.lineWrites;
  state.counters["counter_requests"] = counts.counterRequests;
  state.counters["counters_in_preset"] = kCounters;
}

emu::BoardId plugTavro(emu::UsbEmulator& emulator) {
  return emulator.plug(std::make_unique<boards::ProgrammedBoard>(ORM_VENDOR_ID, kTavro),
                       emu::Placement{1, {2, 3}, "PN-0042"});
}

void BM_ArrivalToPresetApplied(benchmark::State& state) {
  emu::UsbEmulator emulator;
  Counts counts;
  for (auto _ : state) {
    const emu::BoardId board = plugTavro(emulator);
    if (applyPreset() != 0) state.SkipWithError("ormctl apply failed");
    state.PauseTiming();
    counts = countRequests(emulator, board);
    emulator.unplug(board);
    state.ResumeTiming();
  }
  report(state, counts);
}

void BM_UnitStartToPresetApplied(benchmark::State& state) {
  emu::UsbEmulator emulator;
  const emu::BoardId board = plugTavro(emulator);
  const Counts before = countRequests(emulator, board);
  for (auto _ : state)
    if (applyPreset() != 0) state.SkipWithError("ormctl apply failed");
  // One run's requests: the runs' share of the log.
  Counts last = countRequests(emulator, board);
  const auto runs = static_cast<double>(state.iterations());
  if (runs > 0) {
    last.all = (last.all - before.all) / runs;
    last.configurations = (last.configurations - before.configurations) / runs;
    last.lineWrites = (last.lineWrites - before.lineWrites) / runs;
    last.counterRequests = (last.counterRequests - before.counterRequests) / runs;
  }
  report(state, last);
}

BENCHMARK(BM_ArrivalToPresetApplied)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnitStartToPresetApplied)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // ormctl, started from here, sees the emulated boards under the preload.
  emu::reexecUnderPreload(argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(presetsFile().c_str());
  return 0;
}
