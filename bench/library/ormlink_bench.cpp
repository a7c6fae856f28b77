// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Host cost of the library's calls on the simulated bus: request calls, and
// discovery with 1, 10 and 31 boards attached.
#include <benchmark/benchmark.h>
#include <ormlink.h>

#include <array>
#include <cstdint>

#include "common/vendor_id.h"
#include "host/sim/sim_bus.h"

namespace {

constexpr UInt16 kVendor = ORM_VENDOR_ID;
constexpr UInt16 kTavro = 0x8001;

// One Tavro board, recorded at index 0.
sim::BoardId setUpOneTavro(benchmark::State& state) {
  sim::bus().reset();
  const sim::BoardId board = sim::bus().plugProgrammed(kVendor, kTavro);
  if (queryDevices() != 1) state.SkipWithError("the board was not found");
  return board;
}

// The bus logs every request; the log is emptied now and then so that it
// does not grow without bound.
void trimLog(sim::BoardId board, std::int64_t iteration) {
  if (iteration % 4096 == 0) sim::bus().clearRequests(board);
}

void BM_DioReadAll(benchmark::State& state) {
  const sim::BoardId board = setUpOneTavro(state);
  std::int64_t iteration = 0;
  std::array<UInt8, 4> lines{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(DIO_ReadAll(0, lines.data()));
    trimLog(board, ++iteration);
  }
}
BENCHMARK(BM_DioReadAll);

void BM_DioWrite1(benchmark::State& state) {
  const sim::BoardId board = setUpOneTavro(state);
  std::int64_t iteration = 0;
  bool high = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(DIO_Write1(0, 5, &high));
    trimLog(board, ++iteration);
  }
}
BENCHMARK(BM_DioWrite1);

void BM_Ctr8254Read(benchmark::State& state) {
  const sim::BoardId board = setUpOneTavro(state);
  std::int64_t iteration = 0;
  UInt16 count = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CTR_8254Read(0, 0, 0, &count));
    trimLog(board, ++iteration);
  }
}
BENCHMARK(BM_Ctr8254Read);

void BM_QueryDevices(benchmark::State& state) {
  sim::bus().reset();
  const auto boards = state.range(0);
  for (std::int64_t i = 0; i < boards; ++i) sim::bus().plugProgrammed(kVendor, kTavro);
  for (auto _ : state) {
    if (queryDevices() != boards) state.SkipWithError("wrong board count");
  }
}
BENCHMARK(BM_QueryDevices)->Arg(1)->Arg(10)->Arg(31)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
