// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The sigrok session writer: the ZIP's entries read back by a small reader of
// stored entries, the metadata, and samples placed on the rate's grid.
// sigrok-cli reads the files in record_e2e_test.py.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/recording/sigrok_writer.h"
#include "tools/recording/zip_writer.h"

namespace {

using namespace recording;
using std::chrono::microseconds;
using std::chrono::milliseconds;

std::uint32_t get(const std::string& data, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int n = bytes - 1; n >= 0; --n)
    value = value << 8 | static_cast<unsigned char>(data.at(at + static_cast<std::size_t>(n)));
  return value;
}

// The entries of a ZIP of stored entries, by name, found through its central
// directory; each entry's local header must agree with it and its CRC hold.
std::map<std::string, std::string> readZip(const std::string& zip) {
  std::map<std::string, std::string> entries;
  const std::size_t end = zip.size() - 22;
  EXPECT_EQ(get(zip, end, 4), 0x06054b50u);
  const std::uint32_t count = get(zip, end + 10, 2);
  std::size_t at = get(zip, end + 16, 4);
  for (std::uint32_t n = 0; n < count; ++n) {
    EXPECT_EQ(get(zip, at, 4), 0x02014b50u);
    EXPECT_EQ(get(zip, at + 10, 2), 0u);  // stored
    const std::uint32_t crc = get(zip, at + 16, 4), size = get(zip, at + 20, 4);
    const std::uint32_t nameLength = get(zip, at + 28, 2), local = get(zip, at + 42, 4);
    const std::string name = zip.substr(at + 46, nameLength);
    EXPECT_EQ(get(zip, local, 4), 0x04034b50u);
    EXPECT_EQ(get(zip, local + 14, 4), crc);
    EXPECT_EQ(zip.substr(local + 30, nameLength), name);
    const std::string data = zip.substr(local + 30 + nameLength, size);
    EXPECT_EQ(crc32(data), crc) << name;
    entries[name] = data;
    at += 46 + nameLength;
  }
  EXPECT_EQ(at, end);
  return entries;
}

std::vector<float> floats(const std::string& data) {
  std::vector<float> values;
  for (std::size_t at = 0; at + 4 <= data.size(); at += 4)
    values.push_back(std::bit_cast<float>(get(data, at, 4)));
  return values;
}

const WallTime kStart = WallTime(std::chrono::seconds(1797474331));

TEST(Zip, Crc32OfTheCheckString) {
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32(""), 0u);
  EXPECT_EQ(crc32("6789", crc32("12345")), 0xCBF43926u);
}

TEST(SigrokWriter, MetadataNamesTheChannelsAndTheRate) {
  Layout layout;
  layout.lineBytes = 2;
  layout.counterNames = {"ctr0_1", "ctr2_0"};
  layout.interval = milliseconds(1);
  StringOutput out;
  SigrokWriter writer(layout, out);
  writer.begin(kStart);
  writer.finish(Nanos(0));
  const auto entries = readZip(out.text());
  EXPECT_EQ(entries.at("version"), "2");
  std::string expected =
      "[global]\nsigrok version=0.5.2\n[device 1]\ncapturefile=logic-1\ntotal probes=16\n"
      "samplerate=1000 Hz\ntotal analog=2\n";
  for (int n = 0; n < 16; ++n)
    expected += "probe" + std::to_string(n + 1) + "=line" + std::to_string(n) + "\n";
  expected += "analog17=ctr0_1\nanalog18=ctr2_0\nunitsize=2\n";
  EXPECT_EQ(entries.at("metadata"), expected);
  EXPECT_EQ(entries.size(), 2u);  // no sample, no data
}

TEST(SigrokWriter, RateFromTheInterval) {
  EXPECT_EQ(SigrokWriter::rateFor(milliseconds(1)), 1000u);
  EXPECT_EQ(SigrokWriter::rateFor(milliseconds(3)), 333u);
  EXPECT_EQ(SigrokWriter::rateFor(microseconds(100)), 10000u);
  EXPECT_EQ(SigrokWriter::rateFor(std::chrono::seconds(5)), 1u);  // at least 1 Hz
}

// Interval 1 ms. Samples at 0, 1.0, 2.4 (slot 2), 2.6 (slot 3), 3.4 (slot 3
// again: it stands), 6.0 ms (slots 4 and 5 hold slot 3's values). Totals are
// taken over the 16-bit counts when there are any.
TEST(SigrokWriter, SamplesGoToTheNearestSlotOfTheGrid) {
  struct Row {
    Nanos time;
    std::uint8_t lines;
    std::uint16_t count;
    std::uint64_t total;
  };
  const std::vector<Row> rows = {
      {microseconds(0), 0x00, 9, 1},        {microseconds(1000), 0x01, 8, 2},
      {microseconds(2400), 0x03, 7, 3},     {microseconds(2600), 0x07, 6, 4},
      {microseconds(3400), 0x80, 5, 70000}, {microseconds(6000), 0xFF, 4, 1ull << 40},
  };
  for (const bool totals : {false, true}) {
    Layout layout;
    layout.lineBytes = 1;
    layout.counterNames = {"ctr0_0"};
    layout.interval = milliseconds(1);
    StringOutput out;
    SigrokWriter writer(layout, out);
    writer.begin(kStart);
    for (const Row& row : rows) {
      Sample sample{row.time, std::span(&row.lines, 1), std::span(&row.count, 1)};
      if (totals) sample.totals = std::span(&row.total, 1);
      writer.write(sample);
    }
    writer.finish(microseconds(6100));
    const auto entries = readZip(out.text());
    EXPECT_EQ(entries.at("logic-1-1"), std::string("\x00\x01\x03\x80\x80\x80\xFF", 7));
    const std::vector<float> expected =
        totals ? std::vector<float>{1, 2, 3, 70000, 70000, 70000, 1099511627776.0f}
               : std::vector<float>{9, 8, 7, 5, 5, 5, 4};
    EXPECT_EQ(floats(entries.at("analog-1-9-1")), expected);
    EXPECT_EQ(entries.size(), 4u);
  }
}

// The format's analog values are float32: a total is exact up to 2^24, and
// beyond it is rounded to the nearest float32 (a tie to the even one), never
// cut to its 16 low bits or truncated.
TEST(SigrokWriter, ATotalIsExactTo2To24AndRoundedToTheNearestFloatBeyond) {
  struct Case {
    std::uint64_t total;
    float stored;
  };
  const std::vector<Case> cases = {
      {70000, 70000.0f},
      {16777215, 16777215.0f},                              // 2^24 - 1
      {16777216, 16777216.0f},                              // 2^24
      {16777217, 16777216.0f},                              // a tie: to the even one below
      {16777219, 16777220.0f},                              // a tie: to the even one above
      {33554435, 33554436.0f},                              // 2^25 + 3: steps of 4, nearest above
      {(1ull << 40) + (1ull << 16) + 1, 1099511758848.0f},  // 2^40 + 2^17: past the tie, up
  };
  Layout layout;
  layout.counterNames = {"ctr0_0"};
  layout.interval = milliseconds(1);
  StringOutput out;
  SigrokWriter writer(layout, out);
  writer.begin(kStart);
  const std::uint16_t count = 0;
  for (std::size_t k = 0; k < cases.size(); ++k)
    writer.write(Sample{milliseconds(k), {}, std::span(&count, 1), std::span(&cases[k].total, 1)});
  writer.finish(milliseconds(cases.size()));
  const std::vector<float> stored = floats(readZip(out.text()).at("analog-1-1-1"));
  ASSERT_EQ(stored.size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].total);
    EXPECT_EQ(stored[k], cases[k].stored);
  }
}

// Counters alone: no logic channels and no logic data; a long recording
// goes in parts of kPartSamples, numbered from 1, the last one shorter.
TEST(SigrokWriter, CountersAloneInParts) {
  Layout layout;
  layout.counterNames = {"ctr1_2"};
  layout.interval = milliseconds(1);
  StringOutput out;
  SigrokWriter writer(layout, out);
  writer.begin(kStart);
  const std::size_t samples = SigrokWriter::kPartSamples + 10;
  for (std::size_t k = 0; k < samples; ++k) {
    const auto count = static_cast<std::uint16_t>(k);
    writer.write(Sample{milliseconds(k), {}, std::span(&count, 1)});
  }
  writer.finish(milliseconds(samples));
  const auto entries = readZip(out.text());
  EXPECT_EQ(entries.count("logic-1-1"), 0u);
  EXPECT_EQ(entries.at("metadata").find("capturefile"), std::string::npos);
  EXPECT_EQ(entries.at("analog-1-1-1").size(), 4 * SigrokWriter::kPartSamples);
  const std::vector<float> last = floats(entries.at("analog-1-1-2"));
  ASSERT_EQ(last.size(), 10u);
  EXPECT_EQ(last.back(), static_cast<float>(static_cast<std::uint16_t>(samples - 1)));
}

}  // namespace
