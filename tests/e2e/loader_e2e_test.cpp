// The real OrmelLoader program on raw boards emulated through umockdev.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include "child_process.h"
#include "common/vendor_id.h"
#include "host/boards/fx2_raw_board.h"
#include "host/emu/usb_emulator.h"
#include "loader/images/firmware_images.h"
#include "tests/host/libusb/memory_board.h"

namespace {

using boards::Fx2RawBoard;
using namespace std::chrono_literals;

constexpr std::uint16_t kVendor = ORM_VENDOR_ID;
constexpr auto kGuard = 60s;  // only against a hang

struct RawModel {
  const char* name;
  std::uint16_t rawID;
  std::span<const INTEL_HEX_RECORD> image;
  std::optional<std::uint16_t> bystander;  // a raw model registered after it
};

// Names the case in test listings (the default prints the struct's bytes).
void PrintTo(const RawModel& model, std::ostream* out) {
  *out << model.name;
}

class LoaderOnEmulatedBoards : public ::testing::TestWithParam<RawModel> {
 protected:
  emu::BoardId plugRaw(std::uint16_t rawID, std::uint16_t vendor = kVendor) {
    return emulator_.plug(std::make_unique<Fx2RawBoard>(vendor, rawID));
  }

  // Successful CPUCS writes of the value: how often the CPU was held or let go.
  std::size_t cpucsWrites(emu::BoardId board, std::uint8_t value) {
    std::size_t n = 0;
    for (const emu::RequestRecord& r : emulator_.requests(board))
      n += r.setup.bRequest == 0xA0 && r.setup.wValue == Fx2RawBoard::kCpucs && !r.stalled &&
           r.data.size() == 1 && r.data[0] == value;
    return n;
  }

  emu::UsbEmulator emulator_;
};

std::array<std::uint8_t, Fx2RawBoard::kMainRamSize> ramImage(
    std::span<const INTEL_HEX_RECORD> image) {
  std::array<std::uint8_t, Fx2RawBoard::kMainRamSize> ram{};
  for (const INTEL_HEX_RECORD& record : image)
    if (record.Type != 1)
      for (UInt32 i = 0; i < record.Length; ++i) ram.at(record.Address + i) = record.Data[i];
  return ram;
}

TEST_P(LoaderOnEmulatedBoards, ProgramsTheRawBoardAndEndsWhenItLeaves) {
  const RawModel& model = GetParam();
  const emu::BoardId board = plugRaw(model.rawID);
  std::optional<emu::BoardId> bystander;
  if (model.bystander) bystander = plugRaw(*model.bystander);

  e2e::ChildProcess loader({ORMEL_LOADER});
  ASSERT_EQ(loader.waitExit(kGuard), 0);

  char line[64];
  std::snprintf(line, sizeof line, "%s programmed. Product ID: %4x\n", model.name,
                model.rawID | 0x8000);
  EXPECT_EQ(loader.drainOutput(), line);
  // One request a data record, between holding and releasing the CPU.
  const std::vector<emu::RequestRecord> log = emulator_.requests(board);
  ASSERT_EQ(log.size(), model.image.size() + 1);
  EXPECT_EQ(log.front().setup.wValue, Fx2RawBoard::kCpucs);
  EXPECT_EQ(log.back().setup.wValue, Fx2RawBoard::kCpucs);
  emulator_.withPluggedModelAs<Fx2RawBoard>(board, [&](Fx2RawBoard& raw) {
    const auto expected = ramImage(model.image);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), raw.mainRam().begin()));
    EXPECT_TRUE(raw.firmwareStarted());
  });
  // The board comes back programmed; the other raw board was never touched.
  ASSERT_TRUE(emulator_.waitUntil([&] { return emulator_.arrivals(board) == 2; }, kGuard));
  EXPECT_EQ(emulator_.identity(board).productID, model.rawID | 0x8000);
  if (bystander) {
    EXPECT_TRUE(emulator_.requests(*bystander).empty());
    EXPECT_EQ(emulator_.identity(*bystander).productID, *model.bystander);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryRawModel, LoaderOnEmulatedBoards,
    ::testing::Values(RawModel{"Tavro", 0x0001, {tavroHex, tavroHexCount}, 0x0010},
                      RawModel{"Mirsk", 0x4001, {mirskHex, mirskHexCount}, 0x0030},
                      RawModel{"Quelin", 0x0010, {quelinHex, quelinHexCount}, 0x0020},
                      RawModel{"Brodny", 0x0030, {brodnyHex, brodnyHexCount}, 0x0020},
                      RawModel{"Zephal", 0x0020, {zephalHex, zephalHexCount}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

class LoaderWaiting : public LoaderOnEmulatedBoards {};

TEST_F(LoaderWaiting, WithoutABoardOfItsVendorItKeepsWaitingSilently) {
  for (bool foreignBoard : {false, true}) {
    SCOPED_TRACE(foreignBoard ? "a raw board of another vendor" : "no board");
    std::optional<emu::BoardId> foreign;
    if (foreignBoard) foreign = plugRaw(0x0001, kVendor ^ 0x0100);

    e2e::ChildProcess loader({ORMEL_LOADER});
    EXPECT_EQ(loader.waitExit(700ms), std::nullopt);  // still waiting
    loader.stop();
    EXPECT_EQ(loader.drainOutput(), "");
    if (foreign) {
      EXPECT_TRUE(emulator_.requests(*foreign).empty());
    }
  }
}

TEST_F(LoaderWaiting, TwoLoadersAtOnceProgramOneBoardOnce) {
  const emu::BoardId board = plugRaw(0x0001);
  e2e::ChildProcess first({ORMEL_LOADER});
  e2e::ChildProcess second({ORMEL_LOADER});

  // The board leaves once programmed and comes back as the programmed one.
  ASSERT_TRUE(emulator_.waitUntil([&] { return emulator_.arrivals(board) == 2; }, kGuard));
  EXPECT_EQ(cpucsWrites(board, 1), 1u);
  EXPECT_EQ(cpucsWrites(board, 0), 1u);
  // The loader that programmed it ends with 0; the other one never programs
  // anything, so it does not end on the departure.
  e2e::ChildProcess* ended = nullptr;
  e2e::ChildProcess* waiting = nullptr;
  std::optional<int> status;
  for (int turn = 0; turn < 600 && ended == nullptr; ++turn) {
    for (auto [one, other] : {std::pair{&first, &second}, std::pair{&second, &first}}) {
      if (ended == nullptr && (status = one->waitExit(50ms))) {
        ended = one;
        waiting = other;
      }
    }
  }
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ended->drainOutput(), "Tavro programmed. Product ID: 8001\n");
  EXPECT_TRUE(waiting->running());
}

// Two programs on the bus often use the same descriptor number for their
// uevent socket; each keeps a socket of its own and hears every arrival.
TEST_F(LoaderWaiting, LoadersStartedOneAfterTheOtherBothHearArrivals) {
  const auto eventSockets = [&] {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(emulator_.rootDir()))
      count += entry.path().filename().string().starts_with("event");
    return count;
  };
  const auto waitForEventSockets = [&](std::size_t count) {
    for (int turn = 0; turn < 3000 && eventSockets() < count; ++turn)
      std::this_thread::sleep_for(10ms);  // only against a hang
    return eventSockets() >= count;
  };
  e2e::ChildProcess first({ORMEL_LOADER});
  ASSERT_TRUE(waitForEventSockets(1));
  e2e::ChildProcess second({ORMEL_LOADER});
  ASSERT_TRUE(waitForEventSockets(2));  // the second did not take the first one's socket

  // A board that fails its download at once: each loader reports it.
  emulator_.plug(std::make_unique<testboards::MemoryBoard>(kVendor, 0x0001));
  for (e2e::ChildProcess* loader : {&first, &second}) {
    EXPECT_EQ(loader->readLine(kGuard),
              "Could not write the reset to the boardProgramming device failed.");
    EXPECT_TRUE(loader->running());
  }
}

TEST_F(LoaderWaiting, ReportsAFailedDownloadWhileItGoesOnWaiting) {
  // A board of a raw model's ID whose memory ends below the reset register:
  // the download fails at its first request.
  emulator_.plug(std::make_unique<testboards::MemoryBoard>(kVendor, 0x0001));
  e2e::ChildProcess loader({ORMEL_LOADER});

  // The report reaches the log while the loader still runs: it is not held
  // back until the process ends (a waiting loader ends only when stopped).
  EXPECT_EQ(loader.readLine(10s),
            "Could not write the reset to the boardProgramming device failed.");
  EXPECT_TRUE(loader.running());
  loader.stop();
}

TEST_F(LoaderWaiting, AMessageWithoutLineEndReachesTheLogWhileItWaits) {
  // A raw board whose device node cannot be opened (as without permission).
  const emu::BoardId board = plugRaw(0x0001);
  char node[64];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", emulator_.busNumber(board),
                emulator_.address(board));
  ASSERT_TRUE(std::filesystem::remove(emulator_.rootDir() + node)) << node;
  e2e::ChildProcess loader({ORMEL_LOADER});

  // "Could not open device" has no line end; it is in the log while the loader
  // still waits, not held back until a line end or the process's end.
  EXPECT_TRUE(loader.readThrough("Could not open device", 10s));
  EXPECT_TRUE(loader.running());
  loader.stop();
  EXPECT_TRUE(emulator_.requests(board).empty());
}

// Real boards: the firmware may leave the bus before the release request's
// status stage, which then ends as an I/O error or as "no device". The board
// is programmed all the same, and the loader says so and ends.
TEST_F(LoaderWaiting, ReleaseEndingInAnErrorStillCountsAsProgrammed) {
  for (const auto end :
       {emu::BoardHabits::ReleaseEnd::ioError, emu::BoardHabits::ReleaseEnd::noDevice}) {
    SCOPED_TRACE(end == emu::BoardHabits::ReleaseEnd::ioError ? "I/O error" : "no device");
    const emu::BoardId board = plugRaw(0x0001);
    emulator_.setHabits(board, {.releaseEnds = end});

    e2e::ChildProcess loader({ORMEL_LOADER});
    ASSERT_EQ(loader.waitExit(kGuard), 0);
    EXPECT_EQ(loader.drainOutput(), "Tavro programmed. Product ID: 8001\n");
    EXPECT_EQ(cpucsWrites(board, 0), 1u);
    ASSERT_TRUE(emulator_.waitUntil([&] { return emulator_.arrivals(board) == 2; }, kGuard));
    EXPECT_EQ(emulator_.identity(board).productID, 0x8001);
  }
}

TEST_F(LoaderWaiting, ABoardArrivingWhileAnotherIsProgrammedIsHandledBeforeThatOneLeaves) {
  // A board of the last raw model registered that cannot be programmed: its
  // report says the loader has registered every model and now waits.
  emulator_.plug(std::make_unique<testboards::MemoryBoard>(kVendor, 0x0020));
  e2e::ChildProcess loader({ORMEL_LOADER}, e2e::ChildProcess::Errors::apart);
  ASSERT_EQ(loader.readLine(kGuard),
            "Could not write the reset to the boardProgramming device failed.");

  // Tavro's notifications are registered before Mirsk's. A raw Mirsk
  // arrives while the Tavro is being programmed, so before the programmed
  // Tavro leaves: its arrival is handled first, and the loader ends on the
  // Tavro's departure with both boards programmed.
  const emu::BoardId tavro = plugRaw(0x0001);
  ASSERT_TRUE(emulator_.waitUntil([&] { return !emulator_.requests(tavro).empty(); }, kGuard))
      << loader.drainOutput() << loader.errorOutput();
  const emu::BoardId mirsk = plugRaw(0x4001);

  ASSERT_EQ(loader.waitExit(kGuard), 0);
  EXPECT_EQ(loader.drainOutput(),
            "Tavro programmed. Product ID: 8001\nMirsk programmed. Product ID: c001\n");
  EXPECT_EQ(cpucsWrites(tavro, 0), 1u);
  EXPECT_EQ(cpucsWrites(mirsk, 0), 1u);
  ASSERT_TRUE(emulator_.waitUntil([&] { return emulator_.arrivals(mirsk) == 2; }, kGuard));
  EXPECT_EQ(emulator_.identity(mirsk).productID, 0xC001);
}

TEST_F(LoaderWaiting, ANodeItMayNotOpenIsNamedOnStandardErrorAndOthersAreProgrammed) {
  // Both present before the loader starts. The Tavro's node refuses to open:
  // the open is retried for a while (the device rules may still be running),
  // then given up; the Mirsk is programmed after it.
  const emu::BoardId refusing = plugRaw(0x0001);
  emulator_.setHabits(refusing, {.refuseOpen = true});
  const emu::BoardId mirsk = plugRaw(0x4001);

  e2e::ChildProcess loader({ORMEL_LOADER}, e2e::ChildProcess::Errors::apart);
  ASSERT_EQ(loader.waitExit(kGuard), 0);
  // Standard output as it always was; the reason goes to standard error.
  EXPECT_EQ(loader.drainOutput(), "Could not open deviceMirsk programmed. Product ID: c001\n");
  char node[64];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", emulator_.busNumber(refusing),
                emulator_.address(refusing));
  EXPECT_EQ(loader.errorOutput(), std::string("Could not open ") + node +
                                      ": permission denied: install the udev rules, see "
                                      "docs/hardware.md\n");
  EXPECT_GT(emulator_.refusedOpens(refusing), 1u);  // retried, as right after an arrival
  EXPECT_TRUE(emulator_.requests(refusing).empty());
  EXPECT_EQ(cpucsWrites(mirsk, 0), 1u);
}

}  // namespace
