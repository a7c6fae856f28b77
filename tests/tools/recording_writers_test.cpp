// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The recording's writers: the exact text of CSV and VCD
// for a small table of samples.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tools/recording/csv_writer.h"
#include "tools/recording/vcd_writer.h"

namespace {

using namespace recording;
using std::chrono::microseconds;

struct Row {
  Nanos time;
  std::array<std::uint8_t, 2> lines;
  std::array<std::uint16_t, 2> counts;
};

// Two line bytes (lines 0-15) and two counters. In order: the start; no
// change; line 0 up and line 9 up; every line changing; the first counter
// wrapping through 0 (down-counting) while the lines stand; both counters
// changing within the microsecond of the sample before; no change.
const std::vector<Row> kTable = {
    {Nanos(0), {0x00, 0x00}, {2, 65535}},
    {Nanos(1'500), {0x00, 0x00}, {2, 65535}},
    {Nanos(2'999), {0x01, 0x02}, {2, 65535}},
    {Nanos(10'000), {0xFE, 0xFD}, {1, 65535}},
    {Nanos(1'000'000'250), {0xFE, 0xFD}, {0, 0}},
    {Nanos(1'000'000'900), {0xFE, 0xFD}, {65535, 1}},
    {Nanos(2'000'001'000), {0xFE, 0xFD}, {65535, 1}},
};

// When the first sample was taken: 2026-12-17 02:25:31.000042 UTC.
const WallTime kStart = WallTime(std::chrono::seconds(1797474331)) + microseconds(42);
constexpr const char* kStartText = "2026-12-17T02:25:31.000042Z";

Layout twoBytesTwoCounters() {
  Layout layout;
  layout.lineBytes = 2;
  layout.counterNames = {"block0_counter1", "block2_counter0"};
  layout.description = "a test";
  return layout;
}

std::string writeAll(Writer& writer, StringOutput& out, const Layout& layout, Nanos end) {
  writer.begin(kStart);
  for (const Row& row : kTable) {
    writer.write(Sample{row.time, std::span(row.lines).first(layout.lineBytes),
                        std::span(row.counts).first(layout.counterNames.size())});
  }
  writer.finish(end);
  return out.text();
}

TEST(RecordingCsv, OneRowPerSampleWithTimeLinesAndCounters) {
  const Layout layout = twoBytesTwoCounters();
  StringOutput out;
  CsvWriter writer(layout, out);
  EXPECT_EQ(writeAll(writer, out, layout, Nanos(2'500'000'000)),
            "time_s,lines,block0_counter1,block2_counter0,start_utc\n"
            "0.000000,0x0000,2,65535," +
                std::string(kStartText) +
                "\n"
                "0.000001,0x0000,2,65535,\n"
                "0.000002,0x0201,2,65535,\n"
                "0.000010,0xfdfe,1,65535,\n"
                "1.000000,0xfdfe,0,0,\n"
                "1.000000,0xfdfe,65535,1,\n"
                "2.000001,0xfdfe,65535,1,\n");
}

// A board's place and serial number go beside the start time, in the first
// row only; a serial number a CSV reader would split is quoted.
TEST(RecordingCsv, TheBoardsLocationAndSerialFollowTheStartTime) {
  struct Case {
    std::string serial;
    std::string field;
  };
  for (const Case& c :
       {Case{"PN-0042", "PN-0042"}, Case{"", ""}, Case{"A,\"B\"", "\"A,\"\"B\"\"\""}}) {
    Layout layout;
    layout.lineBytes = 1;
    layout.location = "1-2.3";
    layout.serial = c.serial;
    StringOutput out;
    CsvWriter writer(layout, out);
    EXPECT_EQ(writeAll(writer, out, layout, Nanos(0)),
              "time_s,lines,start_utc,location,serial\n0.000000,0x00," + std::string(kStartText) +
                  ",1-2.3," + c.field +
                  "\n0.000001,0x00,,,\n0.000002,0x01,,,\n0.000010,0xfe,,,\n"
                  "1.000000,0xfe,,,\n1.000000,0xfe,,,\n2.000001,0xfe,,,\n")
        << c.serial;
  }
}

TEST(RecordingCsv, LinesOnlyAndCountersOnly) {
  Layout lines;
  lines.lineBytes = 1;
  StringOutput linesOut;
  CsvWriter linesWriter(lines, linesOut);
  EXPECT_EQ(writeAll(linesWriter, linesOut, lines, Nanos(0)),
            "time_s,lines,start_utc\n0.000000,0x00," + std::string(kStartText) +
                "\n0.000001,0x00,\n0.000002,0x01,\n0.000010,0xfe,\n"
                "1.000000,0xfe,\n1.000000,0xfe,\n2.000001,0xfe,\n");

  Layout counters;
  counters.counterNames = {"block1_counter2"};
  StringOutput countersOut;
  CsvWriter countersWriter(counters, countersOut);
  EXPECT_EQ(writeAll(countersWriter, countersOut, counters, Nanos(0)),
            "time_s,block1_counter2,start_utc\n0.000000,2," + std::string(kStartText) +
                "\n0.000001,2,\n0.000002,2,\n0.000010,1,\n"
                "1.000000,0,\n1.000000,65535,\n2.000001,65535,\n");
}

TEST(RecordingVcd, DumpsTheFirstSampleThenOnlyChanges) {
  const Layout layout = twoBytesTwoCounters();
  StringOutput out;
  VcdWriter writer(layout, out);
  std::string expected =
      "$date 2026-12-17T02:25:31.000042Z $end\n"
      "$comment a test $end\n"
      "$version ormctl record $end\n"
      "$timescale 1 us $end\n"
      "$scope module board $end\n";
  for (int line = 0; line < 16; ++line)
    expected += "$var wire 1 " + std::string(1, static_cast<char>('!' + line)) + " line" +
                std::to_string(line) + " $end\n";
  expected +=
      "$var wire 16 1 block0_counter1 $end\n"
      "$var wire 16 2 block2_counter0 $end\n"
      "$upscope $end\n"
      "$enddefinitions $end\n"
      "#0\n$dumpvars\n";
  for (int line = 0; line < 16; ++line)
    expected += "0" + std::string(1, static_cast<char>('!' + line)) + "\n";
  expected +=
      "b10 1\n"
      "b1111111111111111 2\n"
      "$end\n"
      // 1.5 us: nothing changed, nothing written.
      "#2\n1!\n1*\n"
      // Every line changes: each one is listed.
      "#10\n0!\n1\"\n1#\n1$\n1%\n1&\n1'\n1(\n"
      "1)\n0*\n1+\n1,\n1-\n1.\n1/\n10\nb1 1\n"
      "#1000000\nb0 1\nb0 2\n"
      // Same microsecond as the sample before: no second stamp.
      "b1111111111111111 1\nb1 2\n"
      // The end of the recording.
      "#2500000\n";
  EXPECT_EQ(writeAll(writer, out, layout, Nanos(2'500'000'000)), expected);
}

TEST(RecordingVcd, LinesOnlyHasOnlyOneBitWiresAndAnEmptyRecordingNoValues) {
  Layout layout;
  layout.lineBytes = 1;
  StringOutput out;
  VcdWriter writer(layout, out);
  const std::string text = writeAll(writer, out, layout, Nanos(1'000'000));
  EXPECT_EQ(text.find("$var wire 16"), std::string::npos);
  EXPECT_EQ(text.find("\nb"), std::string::npos);
  EXPECT_NE(text.find("$var wire 1 ( line7 $end\n"), std::string::npos);

  StringOutput emptyOut;
  VcdWriter empty(layout, emptyOut);
  empty.begin(kStart);
  empty.finish(Nanos(5'000));
  EXPECT_EQ(emptyOut.text().find("\n#"), std::string::npos) << emptyOut.text();
}

// The start time: UTC, ISO 8601, to the microsecond, also for times before
// 1970 and at the last microsecond of a second.
TEST(RecordingStartTime, IsUtcIso8601ToTheMicrosecond) {
  struct Case {
    WallTime time;
    const char* text;
  };
  const Case cases[] = {
      {kStart, kStartText},
      {WallTime(std::chrono::seconds(0)), "1970-01-01T00:00:00.000000Z"},
      {WallTime(std::chrono::seconds(951782400)) - microseconds(1), "2000-02-28T23:59:59.999999Z"},
      {WallTime(-microseconds(1)), "1969-12-31T23:59:59.999999Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(utcTimestamp(c.time), c.text);
  }
}

TEST(RecordingVcd, IdentifiersArePrintableAndDistinct) {
  EXPECT_EQ(VcdWriter::identifier(0), "!");
  EXPECT_EQ(VcdWriter::identifier(93), "~");
  EXPECT_EQ(VcdWriter::identifier(94), "!!");
  std::set<std::string> seen;
  for (std::size_t n = 0; n < 94 * 95 + 10; ++n) {
    const std::string id = VcdWriter::identifier(n);
    for (const char c : id) ASSERT_TRUE(c >= '!' && c <= '~') << n;
    ASSERT_TRUE(seen.insert(id).second) << "identifier " << id << " repeats at " << n;
  }
}

TEST(RecordingFormats, FromNameOrExtension) {
  EXPECT_EQ(formatOfPath("/tmp/r.vcd"), Format::vcd);
  EXPECT_EQ(formatOfPath("run.CSV"), Format::csv);
  EXPECT_EQ(formatOfPath("-"), Format::csv);
  EXPECT_EQ(formatOfPath("dir.vcd/run"), std::nullopt);
  EXPECT_EQ(formatOfPath("run.txt"), std::nullopt);
  EXPECT_EQ(formatOfPath("run"), std::nullopt);
  EXPECT_EQ(formatNamed("VCD"), Format::vcd);
  EXPECT_EQ(formatOfPath("run.sr"), Format::sr);
  EXPECT_EQ(formatNamed("SR"), Format::sr);
  EXPECT_EQ(formatNamed("json"), std::nullopt);
}

}  // namespace
