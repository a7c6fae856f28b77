// The loader's command line and its --verbose reports.
#include "loader/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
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

namespace {

using loader::LoaderAction;

TEST(LoaderCommandLine, OnlyTheKnownOptionsAloneAreAccepted) {
  const struct {
    std::vector<std::string_view> args;
    LoaderAction action;
  } cases[] = {
      {{}, LoaderAction::kRun},
      {{"--verbose"}, LoaderAction::kRunVerbose},
      {{"-v"}, LoaderAction::kRunVerbose},
      {{"--version"}, LoaderAction::kVersion},
      {{"--help"}, LoaderAction::kHelp},
      {{"-h"}, LoaderAction::kHelp},
      {{"--verbos"}, LoaderAction::kUsageError},
      {{""}, LoaderAction::kUsageError},
      {{"tavro"}, LoaderAction::kUsageError},
      {{"--verbose", "--verbose"}, LoaderAction::kUsageError},
      {{"--verbose", "extra"}, LoaderAction::kUsageError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : std::string(c.args.front()));
    EXPECT_EQ(loader::parseLoaderArguments(c.args), c.action);
  }
}

struct LoaderRun {
  loader_test::ChildResult result;
  std::string reports;
};

// The loader's whole run on a bus with a raw board at bus 3, address 7;
// with reports enabled into a file when verbose.
LoaderRun runLoader(UInt16 rawID, bool verbose) {
  char path[] = "/tmp/loader_reports_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  LoaderRun run;
  run.result = loader_test::runInChild([&] {
    sim::bus().reset();
    sim::bus().plugRaw(loader::kMakerVendorID, rawID, 3, 7);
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

std::size_t dataRecords(UInt16 rawID) {
  const std::optional<loader::ImageTable> image = loader::imageFor(rawID);
  std::size_t n = 0;
  for (const INTEL_HEX_RECORD& record : *image) {
    if (record.Type == loader::kEndOfFileRecord) break;
    ++n;
  }
  return n;
}

TEST(LoaderVerbose, ReportsOnItsOwnStreamAndLeavesStandardOutputAsItWas) {
  for (const UInt16 rawID : {UInt16{0x0001}, UInt16{0x0020}}) {
    SCOPED_TRACE(rawID);
    const LoaderRun quiet = runLoader(rawID, false);
    const LoaderRun verbose = runLoader(rawID, true);
    EXPECT_EQ(verbose.result.exitStatus, 0);
    EXPECT_EQ(verbose.result.output, quiet.result.output);
    EXPECT_EQ(quiet.reports, "");

    char vendor[8];
    std::snprintf(vendor, sizeof vendor, "%04x", static_cast<unsigned>(loader::kMakerVendorID));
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
  loader::report::enable(nullptr);
  std::fclose(stream);
  const std::string text(buffer, size);
  std::free(buffer);
  std::string expected;
  for (int sent = 9; sent <= 90; sent += 9)
    expected += "OrmelLoader: sent " + std::to_string(sent) + " of 95 records\n";
  expected += "OrmelLoader: sent 95 of 95 records\n";
  for (int sent = 1; sent <= 3; ++sent)
    expected += "OrmelLoader: sent " + std::to_string(sent) + " of 3 records\n";
  EXPECT_EQ(text, expected);
}

}  // namespace
