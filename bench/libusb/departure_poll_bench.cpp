// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Cost of one departure poll of the libusb backend (what every ormlink
// request call does first: the next object of a terminate iterator, nothing
// having left), on the emulated bus with 0 to 120 other devices attached.
// Emulated ioctls are slow and real hosts differ: compare the figures with
// each other, not with hardware.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "host/boards/programmed_board.h"
#include "host/emu/preload.h"
#include "host/emu/usb_emulator.h"
#include "host/usb_host.h"

namespace {

constexpr UInt16 kVendor = 0x1234;
constexpr UInt16 kWatched = 0x8001;
constexpr UInt16 kOther = 0x8030;

void BM_DeparturePoll(benchmark::State& state) {
  emu::UsbEmulator emulator;
  emulator.plug(std::make_unique<boards::ProgrammedBoard>(kVendor, kWatched));
  for (std::int64_t i = 0; i < state.range(0); ++i)
    emulator.plug(std::make_unique<boards::ProgrammedBoard>(kVendor, kOther),
                  static_cast<std::uint8_t>(2 + i / 100));
  host::MasterPort port = 0;
  if (host::masterPort(&port) != host::kIOReturnSuccess) {
    state.SkipWithError("no master port");
    return;
  }
  host::NotificationPort* notify = host::notificationPortCreate(port);
  host::MatchingDictionary criteria(host::kIOUSBDeviceClassName);
  criteria.setNumber(host::kUSBVendorID, kVendor);
  criteria.setNumber(host::kUSBProductID, kWatched);
  io_iterator_t gone = 0;
  host::addMatchingNotification(notify, host::kIOTerminatedNotification, criteria, nullptr, nullptr,
                                &gone);
  for (auto _ : state) benchmark::DoNotOptimize(host::iteratorNext(gone));
  host::objectRelease(gone);
  host::notificationPortDestroy(notify);
  host::releaseMasterPort(port);
}
BENCHMARK(BM_DeparturePoll)->Arg(0)->Arg(30)->Arg(120)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  emu::reexecUnderPreload(argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
