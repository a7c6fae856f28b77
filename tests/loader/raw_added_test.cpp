// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// rawAdded: every raw board a first-match iterator yields is checked, opened,
// configured, downloaded, reported, closed and released; a failure ends only
// that board's handling.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "host/sim/sim_bus.h"
#include "loader/raw_board.h"
#include "loader/vendor_id.h"
#include "raw_models.h"
#include "sim_device.h"

namespace {

using loader::kMakerVendorID;
using loader_test::FirstMatchIterator;
using loader_test::StdoutCapture;
using std::chrono::duration_cast;
using std::chrono::seconds;

// This is the raw ID of the Tavro model. Its boards come back as 0x8001 once programmed, which is
// why the expected lines below end in 8001.
constexpr UInt16 kTavro = 0x0001;
// The conditional keeps this ID different from the maker's whatever that is: 0x1234 normally, and
// 0x4321 if the maker's ID happens to be 0x1234.
constexpr UInt16 kOtherVendor = kMakerVendorID == 0x1234 ? 0x4321 : 0x1234;

class RawAddedTest : public testing::Test {
 protected:
  // The simulated bus and devProgged outlive a single test, so both are put back here. Tests that
  // loop over cases call this again for each case, or boards and flags of the previous case would
  // leak into the next.
  void SetUp() override {
    sim::bus().reset();
    loader::devProgged = false;
  }

  struct Outcome {
    std::string output;
    // Measured on the bus's simulated clock, so the expected waits can be compared exactly.
    long long secondsSlept;
    // The difference is unsigned: a call that left fewer handles than it found would wrap to a
    // huge number and fail the comparison with 0 as well.
    std::size_t leakedHandles;
  };

  // Runs rawAdded on a first-match iterator of (vendor, product).
  Outcome rawAddedFor(UInt16 vendor, UInt16 product) {
    const FirstMatchIterator boards(vendor, product);
    // Counted after the iterator is made, so the iterator's own handles are part of the baseline
    // and not taken for a leak.
    const std::size_t handles = sim::bus().liveHandles();
    const auto start = sim::bus().now();
    // Started directly before the call, so that nothing but rawAdded's own output is captured.
    StdoutCapture out;
    loader::rawAdded(nullptr, boards.get());
    // Braced initialisers run left to right, so take() gives stdout back first. The iterator is
    // still alive when the handles are counted again, which keeps both counts comparable.
    return {out.take(), duration_cast<seconds>(sim::bus().now() - start).count(),
            sim::bus().liveHandles() - handles};
  }
};

TEST_F(RawAddedTest, EmptyIteratorDoesNothing) {
  const Outcome outcome = rawAddedFor(kMakerVendorID, kTavro);
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(outcome.secondsSlept, 0);
  EXPECT_FALSE(loader::devProgged);
}

TEST_F(RawAddedTest, ProgramsTheBoardAndPrintsItsModelsLine) {
  // A fresh bus for each model also clears devProgged. Without that, the flag set by the first
  // model would satisfy the check for all later ones.
  for (const auto& model : loader_test::kRawModels) {
    SCOPED_TRACE(model.name);
    SetUp();
    const sim::BoardId board = sim::bus().plugRaw(kMakerVendorID, model.rawID);
    const Outcome outcome = rawAddedFor(kMakerVendorID, model.rawID);
    char expected[64];
    // %4x pads with spaces and prints lower case. The programmed IDs in the table all have four
    // hex digits, so no padding shows.
    std::snprintf(expected, sizeof expected, "%s programmed. Product ID: %4x\n", model.name,
                  model.programmedID);
    EXPECT_EQ(outcome.output, expected);
    EXPECT_TRUE(loader::devProgged);
    EXPECT_EQ(outcome.leakedHandles, 0u);
    // Closing and releasing are separate duties: the handle count can be back to normal while the
    // board is still open, so both are checked.
    EXPECT_EQ(sim::bus().openCount(board), 0);
    // The firmware starts: the board comes back under its programmed ID.
    sim::bus().advance(seconds(2));
    EXPECT_EQ(sim::bus().productID(board), model.programmedID);
  }
}

TEST_F(RawAddedTest, MirskLineEndsInLowerCaseHex) {
  // The expected text is written out here instead of being formatted, so a change of the format
  // shows even if the table test were changed along with it: 0xC001 must print as c001.
  sim::bus().plugRaw(kMakerVendorID, 0x4001);
  EXPECT_EQ(rawAddedFor(kMakerVendorID, 0x4001).output, "Mirsk programmed. Product ID: c001\n");
}

TEST_F(RawAddedTest, EachFailureEndsOnlyThatBoardAndLeaksNothing) {
  struct Case {
    const char* what;
    // Applied to the first of the two boards, before rawAdded sees it.
    std::function<void(sim::BoardFaults&)> fault;
    UInt16 vendor;
    // The exact text of the failing board alone. Several of these have no newline, so the second
    // board's line follows directly, as in "Could not open deviceTavro programmed. Product ID:
    // 8001".
    std::string output;
    long long secondsSlept;
  };
  // An exclusiveRefusals of -1 never runs out, so that board costs the full five one-second waits.
  // A plain open error such as kIOReturnNotPrivileged is not retried, hence its 0 seconds.
  const Case cases[] = {
      {"plug-in not made", [](auto& f) { f.plugInFails = true; }, kMakerVendorID,
       "Could not make plugin Interface", 0},
      {"no device interface", [](auto& f) { f.queryInterfaceFails = true; }, kMakerVendorID,
       "Could not create the device Interface", 0},
      {"foreign vendor", [](auto&) {}, kOtherVendor, "Wrong Vendor ID received\n", 0},
      {"open fails", [](auto& f) { f.openStatus = host::kIOReturnNotPrivileged; }, kMakerVendorID,
       "Could not open device", 0},
      {"always held by another client", [](auto& f) { f.exclusiveRefusals = -1; }, kMakerVendorID,
       "Could not open device", 5},
      {"no configuration", [](auto& f) { f.numConfigurations = 0; }, kMakerVendorID,
       "\tthe board reports no configuration; it stays raw\n", 0},
      {"no configuration descriptor",
       [](auto& f) { f.configDescriptorStatus = host::kIOReturnNoMemory; }, kMakerVendorID,
       "\tunable to get config descriptor for index 0 (err = e00002bd)\n", 0},
      {"descriptor call succeeds without a descriptor",
       [](auto& f) { f.configDescriptorMissing = true; }, kMakerVendorID,
       "\tunable to get config descriptor for index 0 (err = 00000000)\n", 0},
      {"configuration refused", [](auto& f) { f.setConfigurationStatus = host::kIOUSBPipeStalled; },
       kMakerVendorID, "\tunable to set configuration to value 1 (err=e000404f)\n", 0},
      {"reset write fails", [](auto& f) { f.requestFailures[1] = host::kIOReturnNotResponding; },
       kMakerVendorID, "Could not write the reset to the boardProgramming device failed.\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const sim::BoardId board = sim::bus().plugRaw(c.vendor, kTavro);
    sim::bus().editFaults(board, c.fault);
    // A good board behind the failing one is still handled.
    sim::bus().plugRaw(c.vendor, kTavro);
    const Outcome outcome = rawAddedFor(c.vendor, kTavro);
    // An iterator matches one vendor, so in the foreign-vendor case the second board is foreign
    // too and is refused with the same line.
    const std::string second = c.vendor == kMakerVendorID ? "Tavro programmed. Product ID: 8001\n"
                                                          : "Wrong Vendor ID received\n";
    // The failing board's text comes first because it was plugged in first.
    EXPECT_EQ(outcome.output, c.output + second);
    EXPECT_EQ(outcome.secondsSlept, c.secondsSlept);
    EXPECT_EQ(outcome.leakedHandles, 0u);
    EXPECT_EQ(sim::bus().openCount(board), 0);
    // The failing board must still be raw under its old ID.
    EXPECT_EQ(sim::bus().productID(board), kTavro);
  }
}

TEST_F(RawAddedTest, FailedDownloadLeavesDevProggedAsItWas) {
  // Both starting values are needed: from false alone, a failure that clears the flag would look
  // the same as one that leaves it untouched.
  for (bool before : {false, true}) {
    SetUp();
    // Set after SetUp, which would otherwise clear it again.
    loader::devProgged = before;
    const sim::BoardId board = sim::bus().plugRaw(kMakerVendorID, kTavro);
    // This failure comes at a later request than the reset write of the previous test, so the
    // download is already under way.
    sim::bus().editFaults(
        board, [&](sim::BoardFaults& f) { f.requestFailures[3] = host::kIOReturnNotResponding; });
    const Outcome outcome = rawAddedFor(kMakerVendorID, kTavro);
    // Searched for within the output, since the failing request may print text of its own before
    // this line.
    EXPECT_NE(outcome.output.find("Programming device failed.\n"), std::string::npos);
    EXPECT_EQ(loader::devProgged, before);
  }
}

// The refusals of one call are counted over all its boards: five in all, but
// each board always gets its first attempt.
TEST_F(RawAddedTest, ExclusiveAccessBudgetIsSharedByTheBoardsOfOneCall) {
  const std::string ok = "Tavro programmed. Product ID: 8001\n";
  const std::string refused = "Could not open device";
  struct Case {
    // How often the board refuses an open before it gives in; -1 means it goes on refusing.
    int firstRefusals;
    int secondRefusals;
    std::string output;
    long long secondsSlept;
  };
  // Each refused attempt costs one second. With {2, -1} the first board uses two of the five, the
  // second is refused three times, and 2 + 3 = 5 seconds pass. With {5, 1} the first board uses
  // all five, yet the second still gets one attempt and its wait, which makes 6.
  const Case cases[] = {
      {0, 4, ok + ok, 4},       // the fifth attempt opens it
      {0, 5, ok + refused, 5},  // five attempts, five sleeps, then given up
      {2, 2, ok + ok, 4},
      {2, -1, ok + refused, 5},      // the second board gets three attempts
      {5, 1, refused + refused, 6},  // budget used up: one attempt only
      {-1, 0, refused + ok, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.firstRefusals << ", " << c.secondRefusals);
    SetUp();
    const sim::BoardId first = sim::bus().plugRaw(kMakerVendorID, kTavro);
    const sim::BoardId second = sim::bus().plugRaw(kMakerVendorID, kTavro);
    sim::bus().editFaults(first,
                          [&](sim::BoardFaults& f) { f.exclusiveRefusals = c.firstRefusals; });
    sim::bus().editFaults(second,
                          [&](sim::BoardFaults& f) { f.exclusiveRefusals = c.secondRefusals; });
    // Both boards must go through a single call, since separate calls would each start with a full
    // budget.
    const Outcome outcome = rawAddedFor(kMakerVendorID, kTavro);
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(outcome.secondsSlept, c.secondsSlept);
    EXPECT_EQ(outcome.leakedHandles, 0u);
  }
}

}  // namespace
