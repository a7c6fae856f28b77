// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The loader's command line and its --verbose reports.
#include "loader/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "host/sim/sim_bus.h"
#include "loader/board_watch.h"
#include "loader/firmware_download.h"
#include "loader/vendor_id.h"
#include "loader/verbose_report.h"
#include "sim_device.h"

namespace {

using loader::LoaderAction;

// Checks how loader arguments parse into an action, options and an error text, and then what
// verbose reporting writes. The parsing tests walk tables of arguments and expected results. The
// report tests work in two ways: runLoader runs the whole loader in a forked child on a simulated
// bus and reads its reports back from a temporary file, while the others call the report functions
// or downloadImage in this process with a memory stream. The report stream outlives a single call,
// so those tests turn it off before closing it.
TEST(LoaderCommandLine, VersionAndHelpStandAloneAndOptionsCombine) {
  const struct {
    std::vector<std::string_view> args;
    LoaderAction action;
    bool verbose;
    bool keepWatching;
  } cases[] = {
      {{}, LoaderAction::kRun, false, false},
      {{"--verbose"}, LoaderAction::kRun, true, false},
      {{"-v"}, LoaderAction::kRun, true, false},
      {{"--keep-watching"}, LoaderAction::kRun, false, true},
      {{"--keep-watching", "-v"}, LoaderAction::kRun, true, true},
      {{"--version"}, LoaderAction::kVersion, false, false},
      {{"--help"}, LoaderAction::kHelp, false, false},
      {{"-h"}, LoaderAction::kHelp, false, false},
      {{"--verbos"}, LoaderAction::kUsageError, false, false},
      {{""}, LoaderAction::kUsageError, false, false},
      {{"tavro"}, LoaderAction::kUsageError, false, false},
      {{"--verbose", "--verbose"}, LoaderAction::kUsageError, false, false},
      {{"--verbose", "extra"}, LoaderAction::kUsageError, false, false},
      {{"--verbose", "--version"}, LoaderAction::kUsageError, false, false},
      {{"--help", "--verbose"}, LoaderAction::kUsageError, false, false},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (std::string_view arg : c.args) trace += std::string(arg) + " ";
    SCOPED_TRACE(trace);
    const loader::LoaderCommand command = loader::parseLoaderCommand(c.args);
    EXPECT_EQ(command.action, c.action);
    // Options are compared for a run alone; for version, help and usage errors the action is all
    // that is pinned.
    if (c.action != LoaderAction::kRun) continue;
    EXPECT_EQ(command.options.verbose, c.verbose);
    EXPECT_EQ(command.options.keepWatching, c.keepWatching);
    EXPECT_FALSE(command.options.firmwareDir.has_value());
    EXPECT_TRUE(command.options.images.empty());
  }
}

TEST(LoaderCommandLine, FirmwareFilesByDirectoryAndByModel) {
  const std::vector<std::string_view> args = {"--image", "Tavro=/a/t.hex", "--firmware-dir",
                                              "/srv/fw", "--image",        "zephal=z.hex",
                                              "--image", "TAVRO=/b/t.hex"};
  const loader::LoaderCommand command = loader::parseLoaderCommand(args);
  ASSERT_EQ(command.action, LoaderAction::kRun) << command.error;
  EXPECT_EQ(command.options.firmwareDir, "/srv/fw");
  // Model names match in any letter case, so Tavro and TAVRO both give 0x0001. The list keeps
  // command-line order and does not merge a repeated model: three --image options leave three
  // entries, even with --firmware-dir standing between them.
  const std::vector<std::pair<UInt16, std::string>> images = {
      {0x0001, "/a/t.hex"}, {0x0020, "z.hex"}, {0x0001, "/b/t.hex"}};
  EXPECT_EQ(command.options.images, images);

  // Each message is compared as a whole, including the list of models. The repeated --firmware-dir
  // is a usage error with an empty error text, unlike the other rows.
  const struct {
    std::vector<std::string_view> args;
    const char* error;
  } refused[] = {
      {{"--image", "pelvor=p.hex"},
       "--image: 'pelvor' is not a model the loader programs (tavro, mirsk, quelin, brodny, "
       "zephal)"},
      {{"--image", "tavro"}, "--image needs MODEL=FILE, not 'tavro'"},
      {{"--image", "tavro="}, "--image needs MODEL=FILE, not 'tavro='"},
      {{"--image"}, "--image needs MODEL=FILE"},
      {{"--firmware-dir"}, "--firmware-dir needs a directory"},
      {{"--firmware-dir", ""}, "--firmware-dir needs a directory"},
      {{"--firmware-dir", "a", "--firmware-dir", "b"}, ""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.error);
    const loader::LoaderCommand command = loader::parseLoaderCommand(c.args);
    EXPECT_EQ(command.action, LoaderAction::kUsageError);
    EXPECT_EQ(command.error, c.error);
  }
}

// What one run leaves behind: the child's status and stdout, and apart from them the text of the
// report file, which stays empty when reports were not enabled.
struct LoaderRun {
  loader_test::ChildResult result;
  std::string reports;
};

// The loader's whole run on a bus with a raw board at bus 3, address 7;
// with reports enabled into a file when verbose.
LoaderRun runLoader(UInt16 rawID, bool verbose) {
  char path[] = "/tmp/loader_reports_XXXXXX";
  // The file is created before the fork, so the child inherits the open descriptor and the parent
  // can read the same file by its path afterwards.
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  LoaderRun run;
  run.result = loader_test::runInChild([&] {
    // The bus is set up inside the child, in its own copy of memory, so neither the board nor
    // anything the loader does to it shows up on the parent's bus.
    sim::bus().reset();
    sim::bus().plugRaw(loader::kMakerVendorID, rawID, 3, 7);
    // Text still buffered in this stream reaches the file when the process ends through exit. The
    // _exit that follows a returning body does not flush it.
    if (verbose) loader::report::enable(fdopen(fd, "w"));
    loader::loaderMain();
  });
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  run.reports = text.str();
  close(fd);
  unlink(path);
  return run;
}

// Counts the type 0 records ahead of the end-of-file record, which is the total a download
// reports. The raw ID must have an image, because the optional is dereferenced unchecked.
std::size_t dataRecords(UInt16 rawID) {
  const std::optional<loader::ImageTable> image = loader::imageFor(rawID);
  std::size_t n = 0;
  for (const INTEL_HEX_RECORD& record : *image) {
    if (record.Type == loader::kEndOfFileRecord) break;
    n += record.Type == 0;
  }
  return n;
}

TEST(LoaderVerbose, ReportsOnItsOwnStreamAndLeavesStandardOutputAsItWas) {
  for (const UInt16 rawID : {UInt16{0x0001}, UInt16{0x0020}}) {
    SCOPED_TRACE(rawID);
    // The same board is run with and without reports, so the quiet run supplies the expected
    // stdout and no loader text has to be repeated here.
    const LoaderRun quiet = runLoader(rawID, false);
    const LoaderRun verbose = runLoader(rawID, true);
    EXPECT_EQ(verbose.result.exitStatus, 0);
    EXPECT_EQ(verbose.result.output, quiet.result.output);
    EXPECT_EQ(quiet.reports, "");

    char vendor[8];
    std::snprintf(vendor, sizeof vendor, "%04x", static_cast<unsigned>(loader::kMakerVendorID));
    // The ids stand in the order the loader reaches them. Board 0x0020 comes last, so its run must
    // show all five waiting lines; board 0x0001 must show just the first.
    for (const char* id : {"0001", "4001", "0010", "0030", "0020"}) {
      // Models registered after the programmed one are never reached.
      if (rawID == 0x0001 && std::string_view(id) != "0001") continue;
      EXPECT_NE(verbose.reports.find(std::string("waiting for raw boards ") + vendor + ":" + id),
                std::string::npos)
          << id;
    }
    char seen[64];
    std::snprintf(seen, sizeof seen, "raw board %s:%04x on bus 3, address 7\n", vendor, rawID);
    EXPECT_NE(verbose.reports.find(seen), std::string::npos) << verbose.reports;
    const std::string total = std::to_string(dataRecords(rawID));
    EXPECT_NE(verbose.reports.find("downloading " + total + " records\n"), std::string::npos);
    EXPECT_NE(verbose.reports.find("sent " + total + " of " + total + " records\n"),
              std::string::npos)
        << verbose.reports;
  }
}

TEST(LoaderVerbose, ProgressComesInAboutTenStepsEndingAtTheTotal) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  loader::report::enable(stream);
  for (std::size_t sent = 1; sent <= 95; ++sent) loader::report::recordSent(sent, 95);
  for (std::size_t sent = 1; sent <= 3; ++sent) loader::report::recordSent(sent, 3);
  // Reporting is turned off first, so that nothing can write to the stream once it is closed.
  // Closing then brings buffer and size up to date, and the buffer is the caller's to free.
  loader::report::enable(nullptr);
  std::fclose(stream);
  const std::string text(buffer, size);
  std::free(buffer);
  std::string expected;
  // For 95 records a line is due at each multiple of 9 up to 90, and a last one at 95, eleven in
  // all. With 3 records, each one gets its own line.
  for (int sent = 9; sent <= 90; sent += 9)
    expected += "OrmelLoader: sent " + std::to_string(sent) + " of 95 records\n";
  expected += "OrmelLoader: sent 95 of 95 records\n";
  for (int sent = 1; sent <= 3; ++sent)
    expected += "OrmelLoader: sent " + std::to_string(sent) + " of 3 records\n";
  EXPECT_EQ(text, expected);
}

// Address records are not sent: the progress counts only what is, and so
// reaches the total.
TEST(LoaderVerbose, ProgressCountsOnlyTheRecordsSent) {
  // Length is taken from the number of bytes given, and the bytes must fit into Data.
  const auto record = [](UInt32 type, UInt32 address, std::initializer_list<UInt8> bytes) {
    INTEL_HEX_RECORD r{static_cast<UInt32>(bytes.size()), address, type, {}};
    std::copy(bytes.begin(), bytes.end(), r.Data);
    return r;
  };
  // Of these six entries only the two of type 0 are sent. Types 4, 3 and 2 are spread around them,
  // so counting any of those would change the total of 2 or the numbers in the progress lines.
  const std::vector<INTEL_HEX_RECORD> table = {
      record(4, 0, {0, 0}), record(0, 0, {0x80, 0xFE}), record(3, 0, {0, 0, 0, 0}),
      record(2, 0, {0, 0}), record(0, 0x10, {1}),       record(1, 0, {})};
  sim::bus().reset();
  sim::bus().plugRaw(loader::kMakerVendorID, 0x0001);
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  loader::report::enable(stream);
  {
    const loader_test::OpenedDevice dev(loader::kMakerVendorID, 0x0001);
    EXPECT_EQ(loader::downloadImage(dev.get(), table), host::kIOReturnSuccess);
  }
  loader::report::enable(nullptr);
  std::fclose(stream);
  const std::string text(buffer, size);
  std::free(buffer);
  EXPECT_EQ(text,
            "OrmelLoader: downloading 2 records\n"
            "OrmelLoader: sent 1 of 2 records\n"
            "OrmelLoader: sent 2 of 2 records\n");
}

}  // namespace
