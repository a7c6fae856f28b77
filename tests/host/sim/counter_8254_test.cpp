// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The 8254 model: what the counting element and OUT do clock by clock.
#include "host/boards/counter_8254.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using boards::Counter8254;

// Control word for counter 0: LSB then MSB, binary.
std::uint8_t controlWord(unsigned counter, unsigned mode) {
  // For counter 0 in mode 3 this gives 0 | 0x30 | 0x06 = 0x36. Both read/load bits are set, so a
  // count goes in as two bytes, and bit 0 stays clear, which keeps the counting binary.
  return static_cast<std::uint8_t>(counter << 6 | 0x30 | mode << 1);
}

// What can be seen of a counter after one clock. The defaulted comparison lets a whole run be
// checked against a list of expected steps in one go.
struct Step {
  std::uint16_t count;
  bool out;
  bool operator==(const Step&) const = default;
};

// Samples counter 0 after each clock, never before the first, so right after a load the first step
// is the clock that loads the count. The chip keeps its state, so a second call goes on where the
// first one stopped.
std::vector<Step> run(Counter8254& chip, unsigned clocks) {
  std::vector<Step> steps;
  for (unsigned i = 0; i < clocks; ++i) {
    chip.tick(1);
    steps.push_back({chip.count(0), chip.output(0)});
  }
  return steps;
}

TEST(Counter8254Test, ModesClockByClock) {
  struct Case {
    const char* name;
    unsigned mode;
    std::uint16_t count;
    std::vector<Step> steps;  // after each clock, the first one loading the count
  };
  // In mode 3 the count goes down by two. An odd count takes a first step of 1 in the high half
  // and of 3 in the low half: 5, 4, 2 while high, then 5, 2 while low, which makes 3 + 2 = 5
  // clocks.
  const Case cases[] = {
      {"mode 0: OUT rises at 0 and counting wraps",
       0,
       3,
       {{3, false}, {2, false}, {1, false}, {0, true}, {0xFFFF, true}}},
      {"mode 2: one low clock at 1, then reload",
       2,
       3,
       {{3, true}, {2, true}, {1, false}, {3, true}, {2, true}, {1, false}}},
      {"mode 3 even: halves of 2 clocks",
       3,
       4,
       {{4, true}, {2, true}, {4, false}, {2, false}, {4, true}}},
      {"mode 3 odd: high 3 clocks, low 2",
       3,
       5,
       {{5, true}, {4, true}, {2, true}, {5, false}, {2, false}, {5, true}, {4, true}}},
      {"mode 4: one low clock at 0", 4, 2, {{2, true}, {1, true}, {0, false}, {0xFFFF, true}}},
      {"mode 6 is mode 2", 6, 2, {{2, true}, {1, false}, {2, true}}},
      {"mode 1 waits for a gate edge that never comes", 1, 5, {{0, true}, {0, true}}},
      {"count 0 stands for 65536", 2, 0, {{0, true}, {0xFFFF, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Counter8254 chip;
    ASSERT_TRUE(chip.writeControl(controlWord(0, c.mode)));
    chip.load(0, c.count);
    // No clock has run yet, so this is the level the mode alone gives: low in mode 0, high in the
    // other modes listed.
    EXPECT_EQ(chip.output(0), c.mode != 0) << "OUT right after the count is written";
    EXPECT_EQ(run(chip, static_cast<unsigned>(c.steps.size())), c.steps);
  }
}

TEST(Counter8254Test, NewCountWhileCounting) {
  Counter8254 chip;
  chip.writeControl(controlWord(0, 2));
  chip.load(0, 4);
  run(chip, 2);     // 4, 3
  chip.load(0, 2);  // mode 2: the current period ends first
  // The steps 2 and 1 finish the old period of 4; the new count 2 shows from the reload onwards.
  EXPECT_EQ(run(chip, 5),
            (std::vector<Step>{{2, true}, {1, false}, {2, true}, {1, false}, {2, true}}));

  chip.writeControl(controlWord(0, 0));
  chip.load(0, 10);
  // The counter stands at 7 after these clocks (10, 9, 8, 7), so a restart at 2 can't be mistaken
  // for counting on to 6.
  run(chip, 4);
  chip.load(0, 2);  // mode 0: restarts at the next clock
  EXPECT_EQ(run(chip, 3), (std::vector<Step>{{2, false}, {1, false}, {0, true}}));
}

TEST(Counter8254Test, LongRunsAreComputedNotStepped) {
  Counter8254 chip;
  chip.writeControl(controlWord(0, 3));
  chip.load(0, 1000);
  // The first clock loads the count. The hour is a whole number of 1000-clock periods, so 499
  // clocks of a period are left, each taking 2 off: 1000 - 998 = 2. One more clock ends the high
  // half of 500 clocks.
  chip.tick(1 + 3'600'000'000ull + 499);  // an hour at 1 MHz, then into the high half
  EXPECT_EQ(chip.count(0), 1000 - 2 * 499);
  EXPECT_TRUE(chip.output(0));
  chip.tick(1);
  EXPECT_FALSE(chip.output(0));
}

TEST(Counter8254Test, ReadLoadFieldDecidesWhichBytesLoad) {
  struct Case {
    std::uint8_t access;
    std::uint16_t expected;
  };
  // Field 1 loads the low byte, 2 the high byte and 3 both; the byte that isn't loaded reads as 0.
  for (const auto& c : {Case{1, 0x0034}, Case{2, 0x1200}, Case{3, 0x1234}}) {
    SCOPED_TRACE(c.access);
    Counter8254 chip;
    ASSERT_TRUE(
        chip.writeControl(static_cast<std::uint8_t>(0x80 | c.access << 4)));  // counter 2, mode 0
    chip.load(2, 0x1234);
    // A single clock loads the count without counting down, so the read shows exactly the bytes
    // that were accepted.
    chip.tick(1);
    EXPECT_EQ(chip.read(2), c.expected);
  }
}

TEST(Counter8254Test, LatchHoldsUntilRead) {
  Counter8254 chip;
  chip.writeControl(controlWord(0, 0));
  chip.load(0, 100);
  chip.tick(11);
  ASSERT_TRUE(chip.writeControl(0x00));  // latch counter 0
  chip.tick(5);
  ASSERT_TRUE(chip.writeControl(0x00));  // a second latch before the read changes nothing
  // The load clock and ten more bring 100 down to 90, where the first latch holds it. This read
  // gives the held value and ends the latch, so the next one sees the running count, 85 after five
  // more clocks.
  EXPECT_EQ(chip.read(0), 90);
  EXPECT_EQ(chip.read(0), 85);
  EXPECT_EQ(chip.mode(0), 0) << "a latch command keeps the mode";
}

TEST(Counter8254Test, RefusedControlWords) {
  Counter8254 chip;
  EXPECT_FALSE(chip.writeControl(0xC2));  // read-back
  EXPECT_FALSE(chip.writeControl(0x31));  // BCD
  EXPECT_EQ(chip.access(0), Counter8254::Access::lsbThenMsb);
}

}  // namespace
