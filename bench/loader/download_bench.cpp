// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// A full download of each built-in image into a raw board on the simulated
// bus; reports the cost of one control request (the loader's and the host
// layer's own work: the simulated bus answers at once).
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "host/sim/sim_bus.h"
#include "loader/firmware_download.h"
#include "loader/vendor_id.h"
#include "sim_device.h"

namespace {

struct Model {
  const char* name;
  UInt16 rawID;
};

constexpr std::array<Model, 5> kModels{{
    {"Tavro", 0x0001},
    {"Mirsk", 0x4001},
    {"Quelin", 0x0010},
    {"Brodny", 0x0030},
    {"Zephal", 0x0020},
}};

void BM_FullDownload(benchmark::State& state) {
  const Model& model = kModels.at(static_cast<std::size_t>(state.range(0)));
  const double requests = static_cast<double>(loader::imageFor(model.rawID)->size() + 1);
  for (auto _ : state) {
    // A board takes one download: each round gets a fresh raw board.
    state.PauseTiming();
    sim::bus().reset();
    sim::bus().plugRaw(loader::kMakerVendorID, model.rawID);
    auto dev = std::make_unique<loader_test::OpenedDevice>(loader::kMakerVendorID, model.rawID);
    state.ResumeTiming();

    const host::IOReturn result = loader::programDev(dev->get(), model.rawID);

    state.PauseTiming();
    if (result != host::kIOReturnSuccess) state.SkipWithError("download failed");
    dev.reset();
    state.ResumeTiming();
  }
  state.SetLabel(model.name);
  state.counters["requests"] = requests;
  state.counters["time_per_request"] = benchmark::Counter(
      requests, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_FullDownload)->DenseRange(0, static_cast<int>(kModels.size()) - 1);

}  // namespace

BENCHMARK_MAIN();
