// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The real OrmelLoader program on raw boards emulated through umockdev.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "common/vendor_id.h"
#include "host/boards/fx2_raw_board.h"
#include "host/emu/usb_emulator.h"
#include "loader/board_watch.h"
#include "loader/images/builtin_images.h"
#include "loader/images/firmware_images.h"
#include "tests/host/libusb/memory_board.h"

namespace {

using boards::Fx2RawBoard;
using namespace std::chrono_literals;

constexpr std::uint16_t kVendor = ORM_VENDOR_ID;
constexpr auto kGuard = 60s;  // only against a hang

struct RawModelName {
  std::uint16_t rawID;
  const char* name;
};
// In the order of the board-model table.
constexpr RawModelName kRawModelNames[] = {{0x0001, "Tavro"},
                                           {0x4001, "Mirsk"},
                                           {0x0010, "Quelin"},
                                           {0x0020, "Zephal"},
                                           {0x0030, "Brodny"}};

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

// What a loader with the stand-in images says once at its start on standard
// error (nothing when its images are the maker's).
std::string standInNotice() {
  std::string models;
  std::size_t count = 0;
  for (const loader::BuiltInImage& image : loader::builtInImages()) {
    if (!image.standIn) continue;
    for (const RawModelName& model : kRawModelNames)
      if (model.rawID == image.rawID) models += std::string(count++ ? ", " : "") + model.name;
  }
  if (count == 0) return "";
  return "OrmelLoader: built with stand-in firmware for " + models +
         (count == 1 ? ": it only holds" : ": they only hold") +
         " a board's CPU in a loop; install the maker's firmware as <model>.hex in " +
         ORM_TEST_FIRMWARE_DIR + "\n";
}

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

  e2e::ChildProcess loader({ORMEL_LOADER}, e2e::ChildProcess::Errors::apart);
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

    e2e::ChildProcess loader({ORMEL_LOADER}, e2e::ChildProcess::Errors::apart);
    EXPECT_EQ(loader.waitExit(700ms), std::nullopt);  // still waiting
    loader.stop();
    EXPECT_EQ(loader.drainOutput(), "");
    EXPECT_EQ(loader.errorOutput(), standInNotice());
    if (foreign) {
      EXPECT_TRUE(emulator_.requests(*foreign).empty());
    }
  }
}

TEST_F(LoaderWaiting, VersionSaysWhetherItsImagesAreStandIns) {
  e2e::ChildProcess loader({ORMEL_LOADER, "--version"}, e2e::ChildProcess::Errors::apart);
  ASSERT_EQ(loader.waitExit(kGuard), 0);
  const std::string output = loader.drainOutput();
  const std::string notice = standInNotice();
  const std::size_t firstLineEnd = output.find('\n');
  ASSERT_NE(firstLineEnd, std::string::npos) << output;
  EXPECT_TRUE(output.starts_with("OrmelLoader ")) << output;
  // The start-up notice without its program name, as the second line.
  EXPECT_EQ(output.substr(firstLineEnd + 1),
            notice.empty() ? "" : notice.substr(std::string("OrmelLoader: ").size()));
  EXPECT_EQ(loader.errorOutput(), "");
}

TEST_F(LoaderWaiting, TwoLoadersAtOnceProgramOneBoardOnce) {
  const emu::BoardId board = plugRaw(0x0001);
  e2e::ChildProcess first({ORMEL_LOADER}, e2e::ChildProcess::Errors::apart);
  e2e::ChildProcess second({ORMEL_LOADER}, e2e::ChildProcess::Errors::apart);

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
  e2e::ChildProcess first({ORMEL_LOADER}, e2e::ChildProcess::Errors::apart);
  ASSERT_TRUE(waitForEventSockets(1));
  e2e::ChildProcess second({ORMEL_LOADER}, e2e::ChildProcess::Errors::apart);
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
  e2e::ChildProcess loader({ORMEL_LOADER}, e2e::ChildProcess::Errors::apart);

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
  e2e::ChildProcess loader({ORMEL_LOADER}, e2e::ChildProcess::Errors::apart);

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

    e2e::ChildProcess loader({ORMEL_LOADER}, e2e::ChildProcess::Errors::apart);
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
  EXPECT_EQ(loader.errorOutput(), standInNotice() + "Could not open " + node +
                                      ": permission denied: install the udev rules, see "
                                      "docs/hardware.md\n");
  EXPECT_GT(emulator_.refusedOpens(refusing), 1u);  // retried, as right after an arrival
  EXPECT_TRUE(emulator_.requests(refusing).empty());
  EXPECT_EQ(cpucsWrites(mirsk, 0), 1u);
}

// ---- Firmware files ----------------------------------------------------------

struct Chunk {
  std::uint16_t address;
  std::vector<std::uint8_t> bytes;
};

// Intel HEX text of the chunks, one data record each, and the end record.
std::string hexText(const std::vector<Chunk>& chunks) {
  std::string text;
  char field[8];
  for (const Chunk& chunk : chunks) {
    std::vector<unsigned> bytes{static_cast<unsigned>(chunk.bytes.size()),
                                static_cast<unsigned>(chunk.address >> 8),
                                static_cast<unsigned>(chunk.address & 0xFF), 0};
    bytes.insert(bytes.end(), chunk.bytes.begin(), chunk.bytes.end());
    unsigned sum = 0;
    text += ':';
    for (unsigned b : bytes) {
      sum += b;
      std::snprintf(field, sizeof field, "%02X", b);
      text += field;
    }
    std::snprintf(field, sizeof field, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    text += field;
  }
  return text + ":00000001FF\n";
}

std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return bytes;
}

class LoaderFirmwareFiles : public LoaderOnEmulatedBoards {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("loader_firmware_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::vector<Chunk>& chunks) {
    const std::filesystem::path path = dir_ / name;
    // Replaced as a whole, as a package upgrade does.
    const std::filesystem::path fresh = dir_ / (name + ".new");
    std::ofstream(fresh, std::ios::binary) << hexText(chunks);
    std::filesystem::rename(fresh, path);
    return path.string();
  }

  // The board's RAM holds the chunks' bytes and nothing else.
  void expectRam(emu::BoardId board, const std::vector<Chunk>& chunks) {
    std::array<std::uint8_t, Fx2RawBoard::kMainRamSize> main{};
    std::array<std::uint8_t, Fx2RawBoard::kHighRamSize> high{};
    for (const Chunk& chunk : chunks) {
      for (std::size_t i = 0; i < chunk.bytes.size(); ++i) {
        const std::size_t at = chunk.address + i;
        if (at >= Fx2RawBoard::kHighRamBase)
          high.at(at - Fx2RawBoard::kHighRamBase) = chunk.bytes[i];
        else
          main.at(at) = chunk.bytes[i];
      }
    }
    emulator_.withPluggedModelAs<Fx2RawBoard>(board, [&](Fx2RawBoard& raw) {
      EXPECT_TRUE(std::ranges::equal(main, raw.mainRam()));
      EXPECT_TRUE(std::ranges::equal(high, raw.highRam()));
      EXPECT_TRUE(raw.firmwareStarted());
    });
  }

  std::filesystem::path dir_;
};

TEST_F(LoaderFirmwareFiles, AFileInTheDirectoryProgramsTheBoardWithItsBytes) {
  // A record longer than 16 bytes, and bytes in the scratch RAM.
  const std::vector<Chunk> firmware = {
      {0x0000, {0x80, 0xFE}}, {0x0100, filled(200, 1)}, {0xE000, filled(16, 9)}};
  write("tavro.hex", firmware);
  const emu::BoardId board = plugRaw(0x0001);
  e2e::ChildProcess loader({ORMEL_LOADER, "--firmware-dir", dir_.string(), "--verbose"},
                           e2e::ChildProcess::Errors::apart);
  ASSERT_EQ(loader.waitExit(kGuard), 0) << loader.errorOutput();
  EXPECT_EQ(loader.drainOutput(), "Tavro programmed. Product ID: 8001\n");
  expectRam(board, firmware);
  EXPECT_EQ(emulator_.requests(board).size(), 5u);  // CPUCS, one request a record, CPUCS
  EXPECT_NE(loader.errorOutput().find("the Tavro board gets the file " +
                                      (dir_ / "tavro.hex").string() + "\n"),
            std::string::npos)
      << loader.errorOutput();
}

TEST_F(LoaderFirmwareFiles, ImageOptionWinsOverTheDirectory) {
  write("mirsk.hex", {{0x0000, filled(32, 3)}});
  const std::vector<Chunk> named = {{0x0000, {0x80, 0xFE}}, {0x0040, filled(20, 5)}};
  const std::string path = write("other.hex", named);
  const emu::BoardId board = plugRaw(0x4001);
  e2e::ChildProcess loader(
      {ORMEL_LOADER, "--firmware-dir", dir_.string(), "--image", "mirsk=" + path},
      e2e::ChildProcess::Errors::apart);
  ASSERT_EQ(loader.waitExit(kGuard), 0) << loader.errorOutput();
  EXPECT_EQ(loader.drainOutput(), "Mirsk programmed. Product ID: c001\n");
  expectRam(board, named);
}

// Kept watching, the loader reads the file when each board arrives: a file
// replaced between two boards needs no restart.
TEST_F(LoaderFirmwareFiles, AFileReplacedBetweenTwoBoardsIsReadAnew) {
  const std::vector<Chunk> first = {{0x0000, {0x80, 0xFE}}, {0x0200, filled(64, 11)}};
  const std::vector<Chunk> second = {{0x0000, {0x80, 0xFE}}, {0x0300, filled(48, 17)}};
  write("tavro.hex", first);
  e2e::ChildProcess loader({ORMEL_LOADER, "--keep-watching", "--firmware-dir", dir_.string()},
                           e2e::ChildProcess::Errors::apart);
  const emu::BoardId one = plugRaw(0x0001);
  ASSERT_EQ(loader.readLine(kGuard), "Tavro programmed. Product ID: 8001");
  ASSERT_TRUE(emulator_.waitUntil([&] { return emulator_.arrivals(one) == 2; }, kGuard));
  expectRam(one, first);

  write("tavro.hex", second);
  const emu::BoardId two = plugRaw(0x0001);
  ASSERT_EQ(loader.readLine(kGuard), "Tavro programmed. Product ID: 8001");
  ASSERT_TRUE(emulator_.waitUntil([&] { return emulator_.arrivals(two) == 2; }, kGuard));
  expectRam(two, second);
  EXPECT_TRUE(loader.running());  // a programmed board's departure did not end it
  loader.stop();
}

// With nothing it can do for the only board attached, the loader says so
// and ends with a failure status of its own (it does not wait forever).
TEST_F(LoaderFirmwareFiles, WithoutAnyImageTheBoardStaysRawAndTheMessageSaysWhatToInstall) {
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::string directory;
  };
  const Case cases[] = {
      {"the configured directory", {ORMEL_LOADER_WITHOUT_IMAGES}, ORM_TEST_FIRMWARE_DIR},
      {"--firmware-dir",
       {ORMEL_LOADER_WITHOUT_IMAGES, "--firmware-dir", dir_.string()},
       dir_.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const emu::BoardId board = plugRaw(0x0020);
    // Its only output, on standard error (no stand-in either, so no notice).
    e2e::ChildProcess loader(c.argv);
    EXPECT_EQ(loader.readLine(kGuard),
              "no firmware for Zephal: install zephal.hex in " + c.directory);
    EXPECT_EQ(loader.readLine(kGuard),
              "OrmelLoader: nothing to do: no usable firmware for the raw board attached");
    EXPECT_EQ(loader.waitExit(kGuard), loader::kExitNoFirmware);
    EXPECT_EQ(loader.drainOutput(), "");
    EXPECT_TRUE(emulator_.requests(board).empty());
    EXPECT_EQ(emulator_.arrivals(board), 1u);
    emulator_.unplug(board);
  }
}

}  // namespace
