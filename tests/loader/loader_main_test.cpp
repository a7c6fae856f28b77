// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The loader's whole run (loaderMain), each in a child process since the
// loader ends through exit: registration order, the handling of boards
// attached at start, the watch, and the exit statuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "host/sim/sim_bus.h"
#include "loader/board_watch.h"
#include "loader/firmware_download.h"
#include "loader/loader_options.h"
#include "loader/vendor_id.h"
#include "raw_models.h"

namespace {

using loader::kMakerVendorID;
using loader_test::ChildResult;
using loader_test::kRawModels;
using std::chrono::seconds;

constexpr int kWaiting = 42;  // the child reached the run loop with nothing left to do

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

// What the registration log of runLoader shows for one model.
std::string registered(UInt16 rawID) {
  const std::string criteria = hex4(kMakerVendorID) + ":" + hex4(rawID) + "]\n";
  return "[IOServiceFirstMatch " + criteria + "[IOServiceTerminate " + criteria;
}

std::string registeredUpTo(const char* lastModel) {
  std::string text;
  for (const auto& model : kRawModels) {
    text += registered(model.rawID);
    if (std::string(model.name) == lastModel) break;
  }
  return text;
}

std::string programmedLine(const char* name, unsigned programmedID) {
  return std::string(name) + " programmed. Product ID: " + hex4(programmedID) + "\n";
}

// Runs loaderMain in a child on a fresh bus that setUp prepares. Every
// registration is logged to stdout as it is made (and fails when
// failRegistration says so); reaching an idle run loop ends the child with
// kWaiting.
ChildResult runLoader(
    const std::function<void()>& setUp,
    std::function<bool(const char* type, UInt16 rawID)> failRegistration = nullptr) {
  return loader_test::runInChild([&] {
    sim::bus().reset();
    sim::bus().editFaults([&](sim::BusFaults& f) {
      f.failRegistration = [failRegistration](const char* type,
                                              const host::MatchingDictionary& criteria) {
        const auto vendor = static_cast<unsigned>(criteria.number(host::kUSBVendorID).value_or(-1));
        const auto product =
            static_cast<unsigned>(criteria.number(host::kUSBProductID).value_or(-1));
        std::printf("[%s %s:%s]\n", type, hex4(vendor).c_str(), hex4(product).c_str());
        return failRegistration && failRegistration(type, static_cast<UInt16>(product));
      };
    });
    sim::bus().setIdleHook([] {
      std::printf("[waiting]\n");
      std::fflush(stdout);
      _exit(kWaiting);
    });
    setUp();
    std::printf("[returned %d]\n", loader::loaderMain());
  });
}

TEST(LoaderMain, WithoutRawBoardsRegistersAllModelsInOrderAndWaits) {
  const ChildResult result = runLoader([] {
    // Neither matches a registration: no handler runs for them.
    sim::bus().plugProgrammed(kMakerVendorID, 0x8001);
    sim::bus().plugRaw(kMakerVendorID == 0x1234 ? 0x4321 : 0x1234, 0x0001);
  });
  EXPECT_EQ(result.output, registeredUpTo("Zephal") + "[waiting]\n");
  EXPECT_EQ(result.exitStatus, kWaiting);
}

TEST(LoaderMain, BoardProgrammedAtStartEndsTheLoaderInItsModelsStep) {
  struct Case {
    std::vector<UInt16> attached;
    const char* programmed;
    unsigned programmedID;
  };
  const Case cases[] = {
      {{0x0010, 0x0001}, "Tavro", 0x8001},  // the Quelin board stays raw
      {{0x0010}, "Quelin", 0x8010},
      {{0x0020}, "Zephal", 0x8020},  // registered last
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.programmed);
    const ChildResult result = runLoader([&] {
      for (UInt16 id : c.attached) sim::bus().plugRaw(kMakerVendorID, id);
    });
    EXPECT_EQ(result.output,
              registeredUpTo(c.programmed) + programmedLine(c.programmed, c.programmedID));
    EXPECT_EQ(result.exitStatus, 0);
  }
}

TEST(LoaderMain, FailedDownloadAtStartKeepsTheLoaderWaitingThroughTheBoardsDeparture) {
  const ChildResult result = runLoader([] {
    const sim::BoardId board = sim::bus().plugRaw(kMakerVendorID, 0x0001);
    sim::bus().editFaults(
        board, [&](sim::BoardFaults& f) { f.requestFailures[2] = host::kIOReturnNotResponding; });
    sim::bus().schedule(seconds(10), [board] { sim::bus().unplug(board); });
    sim::bus().setIdleHook([board] {
      std::printf("[waiting, board %s]\n", sim::bus().attached(board) ? "attached" : "gone");
      std::fflush(stdout);
      _exit(kWaiting);
    });
  });
  char failure[80];
  std::snprintf(failure, sizeof failure, "Error while performing write to USB address %x\n",
                loader::imageFor(0x0001)->front().Address);
  const std::string rest = registeredUpTo("Zephal").substr(registered(0x0001).size());
  EXPECT_EQ(result.output, registered(0x0001) + failure + "Programming device failed.\n" + rest +
                               "[waiting, board gone]\n");
  EXPECT_EQ(result.exitStatus, kWaiting);
}

TEST(LoaderMain, BoardArrivingWhileWatchingIsProgrammedAndItsDepartureEndsTheLoader) {
  for (const auto& model : kRawModels) {
    SCOPED_TRACE(model.name);
    const ChildResult result = runLoader([&] {
      sim::bus().schedule(seconds(3), [&] { sim::bus().plugRaw(kMakerVendorID, model.rawID); });
    });
    EXPECT_EQ(result.output,
              registeredUpTo("Zephal") + programmedLine(model.name, model.programmedID));
    EXPECT_EQ(result.exitStatus, 0);
  }
}

// Run by hand without a service manager: every board is programmed, and a
// programmed board's departure does not end the loader.
TEST(LoaderMain, KeepWatchingProgramsEveryBoardUntilStopped) {
  const ChildResult result = runLoader([] {
    loader::LoaderOptions options;
    options.keepWatching = true;
    loader::setOptions(options);
    sim::bus().plugRaw(kMakerVendorID, 0x0001);
    sim::bus().schedule(seconds(3), [] { sim::bus().plugRaw(kMakerVendorID, 0x4001); });
    sim::bus().schedule(seconds(6), [] { sim::bus().plugRaw(kMakerVendorID, 0x0001); });
  });
  EXPECT_EQ(result.output, registered(0x0001) + programmedLine("Tavro", 0x8001) +
                               registeredUpTo("Zephal").substr(registered(0x0001).size()) +
                               programmedLine("Mirsk", 0xC001) + programmedLine("Tavro", 0x8001) +
                               "[waiting]\n");
  EXPECT_EQ(result.exitStatus, kWaiting);
}

// A refused registration would leave the loader watching for boards it can
// never see: it says so and ends with the status of a watch that could not
// be made, whichever registration it was.
TEST(LoaderMain, RefusedRegistrationEndsTheLoaderWithStatus3) {
  struct Case {
    const char* type;
    UInt16 rawID;
    const char* model;
  };
  const Case cases[] = {
      {host::kIOFirstMatchNotification, 0x0001, "Tavro"},
      {host::kIOTerminatedNotification, 0x0001, "Tavro"},
      {host::kIOFirstMatchNotification, 0x0020, "Zephal"},  // registered last
      {host::kIOTerminatedNotification, 0x0020, "Zephal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.model);
    const ChildResult result = runLoader(
        [] {
          // One stream, in the order written (as main's unbuffered output).
          std::setvbuf(stdout, nullptr, _IONBF, 0);
          dup2(STDOUT_FILENO, STDERR_FILENO);
        },
        [&](const char* type, UInt16 rawID) {
          return std::string_view(type) == c.type && rawID == c.rawID;
        });
    const std::string refused = "OrmelLoader: the host refused to watch for " +
                                std::string(c.model) + " boards: they could not be seen\n";
    EXPECT_TRUE(result.output.ends_with(refused)) << result.output;
    EXPECT_EQ(result.exitStatus, loader::kExitNoNotificationPort);
  }
}

// A loader with no usable firmware for any raw board attached at its start
// (and none programmed) has nothing it can do: it says so after the board's
// own message and ends with a failure status of its own, unless it keeps
// watching. One board it can program is enough to go on as before.
TEST(LoaderMain, NoFirmwareForTheBoardsAttachedEndsTheLoader) {
  struct Case {
    const char* what;
    std::vector<UInt16> attached;
    bool keepWatching;
    std::string ending;  // after the Tavro's registrations
    int exitStatus;
  };
  const std::string noFile =
      "/nonexistent/tavro.hex: cannot open: No such file or directory; the Tavro board stays "
      "raw\n";
  // After the Tavro step, the other models' registrations.
  const std::string rest = registeredUpTo("Zephal").substr(registered(0x0001).size());
  const Case cases[] = {
      {"the only board",
       {0x0001},
       false,
       noFile + rest +
           "OrmelLoader: nothing to do: no usable firmware for the raw board attached\n",
       loader::kExitNoFirmware},
      {"two boards",
       {0x0001, 0x0001},
       false,
       noFile + noFile + rest +
           "OrmelLoader: nothing to do: no usable firmware for any of the 2 raw boards attached\n",
       loader::kExitNoFirmware},
      {"kept watching", {0x0001}, true, noFile + rest + "[waiting]\n", kWaiting},
      {"another board programmed",
       {0x0001, 0x0010},
       false,
       noFile + registeredUpTo("Quelin").substr(registered(0x0001).size()) +
           programmedLine("Quelin", 0x8010),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildResult result = runLoader([&] {
      std::setvbuf(stdout, nullptr, _IONBF, 0);
      dup2(STDOUT_FILENO, STDERR_FILENO);
      loader::LoaderOptions options;
      options.keepWatching = c.keepWatching;
      options.images = {{0x0001, "/nonexistent/tavro.hex"}};
      loader::setOptions(options);
      for (UInt16 id : c.attached) sim::bus().plugRaw(kMakerVendorID, id);
    });
    EXPECT_EQ(result.output, registered(0x0001) + c.ending);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
  }
  EXPECT_EQ(loader::kExitNoFirmware, 4);
}

// Without a notification port nothing could be registered and the run loop
// would return at once: the loader says why and ends with a status of its
// own, which a service manager counts as a failure.
TEST(LoaderMain, NoNotificationPortIsAFailureOfItsOwn) {
  const ChildResult result = runLoader([] {
    dup2(STDOUT_FILENO, STDERR_FILENO);
    sim::bus().plugRaw(kMakerVendorID, 0x0001);
    sim::bus().editFaults([&](sim::BusFaults& f) { f.notificationPortNull = true; });
  });
  EXPECT_EQ(result.output,
            "OrmelLoader: cannot make the notification port: no board can be watched\n");
  EXPECT_EQ(result.exitStatus, loader::kExitNoNotificationPort);
  EXPECT_EQ(loader::kExitNoNotificationPort, 3);
}

TEST(LoaderMain, StartUpFailuresEndTheLoaderBeforeAnyRegistration) {
  struct Case {
    const char* what;
    std::function<void(sim::BusFaults&)> fault;
    std::string output;
    int exitStatus;
  };
  const Case cases[] = {
      {"master port refused", [](auto& f) { f.masterPortStatus = host::kIOReturnNotPrivileged; },
       "Could not create port.\n", 1},
      {"master port null", [](auto& f) { f.masterPortNull = true; }, "Could not create port.\n", 1},
      {"no dictionary", [](auto& f) { f.noDictionary = true; }, "Could not create Dictionary", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildResult result = runLoader([&] {
      sim::bus().plugRaw(kMakerVendorID, 0x0001);
      sim::bus().editFaults(c.fault);
    });
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
  }
}

}  // namespace
