// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The event engine on the simulated bus: how many events one watch turns
// out a second, and the CPU (all threads of the process) that each poll
// costs. Each iteration moves the bus clock one interval, waits for the
// watch's poll at that time and takes its events, as an application would.
#include <benchmark/benchmark.h>
#include <ormlink_events.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "common/vendor_id.h"
#include "host/boards/programmed_board.h"
#include "host/sim/sim_bus.h"

namespace {

constexpr UInt16 kVendor = ORM_VENDOR_ID;
constexpr UInt16 kTavro = 0x8001;

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::uint64_t polls(OrmWatch* watch) {
  OrmWatchStats stats{};
  stats.size = sizeof stats;
  ormWatchGetStats(watch, &stats);
  return stats.polls;
}

// state.range(0): lines with a square wave that flips at every poll (0-32);
// state.range(1): counters watched (0-9), counting at 1 MHz.
void BM_WatchPoll(benchmark::State& state) {
  const auto lines = static_cast<unsigned>(state.range(0));
  const auto counters = static_cast<unsigned>(state.range(1));
  sim::bus().reset();
  const sim::BoardId board = sim::bus().plugAt(
      std::make_unique<boards::ProgrammedBoard>(kVendor, kTavro), *host::parseLocationName("1-1"));
  sim::bus().withModel<boards::ProgrammedBoard>(board, [&](boards::ProgrammedBoard& b) {
    for (unsigned line = 0; line < lines; ++line)
      b.dio().setSquareWave(line, std::chrono::microseconds(2000));
    for (unsigned i = 0; i < counters; ++i) {
      auto& chip = b.counterBlock(i / 3);
      chip.writeControl(static_cast<std::uint8_t>(((i % 3) << 6) | 0x30));  // mode 0
      chip.load(i % 3, 0);
    }
  });
  std::array<OrmWatchCounter, 9> watched{};
  for (unsigned i = 0; i < counters; ++i)
    watched[i] = OrmWatchCounter{static_cast<UInt8>(i / 3), static_cast<UInt8>(i % 3), 0, 0, 0, 0};
  OrmWatchConfig config;
  ormWatchConfigInit(&config);
  config.location = "1-1";
  config.interval_ns = 1'000'000;
  config.lines = lines == 0 ? 0 : (lines == 32 ? 0xFFFFFFFFull : (1ull << lines) - 1);
  config.counters = watched.data();
  config.counter_count = counters;
  config.queue_size = 4096;
  OrmWatch* watch = nullptr;
  if (ormWatchOpen(&config, &watch) != ORM_SUCCESS) {
    state.SkipWithError("the watch did not start");
    return;
  }
  std::array<OrmEvent, 256> events{};
  std::uint64_t taken = 0;
  const double cpuBefore = processCpuSeconds();
  std::int64_t iteration = 0;
  for (auto _ : state) {
    const std::uint64_t before = polls(watch);
    sim::bus().advance(std::chrono::milliseconds(1));
    while (polls(watch) == before) std::this_thread::yield();
    UInt32 count = 0;
    do {
      ormWatchRead(watch, events.data(), events.size(), sizeof(OrmEvent), 0, &count);
      taken += count;
    } while (count == events.size());
    if (++iteration % 4096 == 0) sim::bus().clearRequests(board);
  }
  const double cpu = processCpuSeconds() - cpuBefore;
  ormWatchClose(watch);
  state.SetItemsProcessed(static_cast<std::int64_t>(taken));
  state.counters["events_per_poll"] =
      benchmark::Counter(static_cast<double>(taken) / static_cast<double>(state.iterations()));
  state.counters["cpu_us_per_poll"] =
      benchmark::Counter(cpu * 1e6 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_WatchPoll)
    ->ArgNames({"lines", "counters"})
    ->Args({1, 0})
    ->Args({32, 0})
    ->Args({0, 1})
    ->Args({32, 9})
    ->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
