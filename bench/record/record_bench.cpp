// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Host cost of one recording sample on the simulated bus: the whole path
// (the library's sampling watch and its requests, the recording loop taking
// its events, the writer, the file writes to /dev/null), lines only and
// lines with a counter, CSV and VCD. The watch polls back to back in its own
// thread: the CPU time of both threads counts.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "common/vendor_id.h"
#include "host/sim/sim_bus.h"
#include "library/ormlink.h"
#include "tools/ormctl/board_info.h"
#include "tools/ormctl/board_source.h"
#include "tools/recording/clock.h"
#include "tools/recording/event_recorder.h"
#include "tools/recording/output.h"

namespace {

constexpr UInt16 kVendor = ORM_VENDOR_ID;
constexpr UInt16 kTavro = 0x8001;
constexpr std::uint64_t kSamples = 1000;  // a recording per iteration

void BM_RecordSample(benchmark::State& state) {
  const auto format = static_cast<recording::Format>(state.range(0));
  const bool counter = state.range(1) != 0;
  sim::bus().reset();
  const sim::BoardId board = sim::bus().plugProgrammed(kVendor, kTavro);
  if (queryDevices() != 1) state.SkipWithError("the board was not found");

  ormctl::BoardInfo info;
  info.index = 0;
  info.dioBytes = 4;
  info.counters = 3;
  info.location = host::locationName(sim::bus().location(board));
  std::vector<ormctl::CounterRef> counters;
  recording::Layout layout;
  layout.lineBytes = 4;
  if (counter) {
    counters.push_back({0, 1});
    layout.counterNames.push_back("block0_counter1");
  }
  recording::Plan plan;
  plan.samples = kSamples;
  recording::SteadyClock clock;
  for (auto _ : state) {
    recording::FileOutput out("/dev/null");
    const auto writer = recording::makeWriter(format, layout, out);
    ormctl::BoardSource source;
    if (source.open(info, {true, counters, plan.interval, plan.samples}) != ORM_SUCCESS)
      state.SkipWithError("the watch did not start");
    recording::RecorderHooks hooks;
    hooks.queueEvents = source.queueEvents();
    const recording::Summary result =
        recording::record(plan, layout, source, *writer, out, clock, hooks);
    if (result.samples != kSamples) state.SkipWithError("the recording failed");
    state.PauseTiming();
    sim::bus().clearRequests(board);  // the bus logs every request
    state.ResumeTiming();
  }
  state.counters["per_sample"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kSamples),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecordSample)
    ->ArgNames({"vcd", "counter"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
