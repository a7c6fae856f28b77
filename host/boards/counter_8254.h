/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// One 8254 programmable interval timer: three 16-bit down counters.
//
// Wiring of the model: each counter's CLK input runs at kClockHz of board
// time, and every GATE input is tied high. Hence modes 0, 2, 3 and 4 count as
// soon as a count is loaded, and the hardware-triggered modes 1 and 5 never
// see a trigger: they hold their count with OUT high.
//
// Counting follows the chip: the count register is moved into the counting
// element on the first clock after it was written; mode 0 raises OUT when the
// count reaches 0 and keeps counting down (wrapping); mode 2 pulls OUT low for
// the one clock when the count is 1 and reloads; mode 3 is a square wave,
// decrementing by two, OUT high for ceil(N/2) and low for floor(N/2) clocks;
// mode 4 pulls OUT low for one clock when the count reaches 0. A new count
// written while counting restarts modes 0 and 4 at the next clock and takes
// effect at the end of the current period (mode 2) or half-cycle (mode 3).
// A count of 0 stands for 65536. Counting is binary only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace boards {

class Counter8254 {
 public:
  static constexpr std::uint32_t kClockHz = 1'000'000;  // one clock a microsecond

  // Read/load field of a control word.
  enum class Access : std::uint8_t { latchCommand = 0, lsbOnly = 1, msbOnly = 2, lsbThenMsb = 3 };

  // A control word. A counter-latch command (read/load 0) latches the
  // selected counter's count. Returns false, changing nothing, for the words
  // the model refuses: read-back (counter select 3) and BCD counting.
  bool writeControl(std::uint8_t word);
  // Writes the count bytes that the counter's read/load field asks for: the
  // low byte of value (LSB only), its high byte (MSB only) or both.
  void load(unsigned counter, std::uint16_t value);
  // The latched count if a latch command is pending (which the read ends),
  // else the counting element.
  std::uint16_t read(unsigned counter);

  // Inspection without side effects.
  std::uint16_t count(unsigned counter) const { return counters_.at(counter).count(); }
  bool output(unsigned counter) const { return counters_.at(counter).out(); }
  std::uint8_t mode(unsigned counter) const { return counters_.at(counter).mode(); }
  Access access(unsigned counter) const { return counters_.at(counter).access(); }

  // Clocks every counter.
  void tick(std::uint64_t clocks);

 private:
  class Channel {
   public:
    void control(std::uint8_t mode, Access access);
    void latch();
    void load(std::uint32_t count);  // 1 to 65536
    std::uint16_t read();
    std::uint16_t count() const;
    bool out() const;
    void tick(std::uint64_t clocks);
    std::uint8_t mode() const { return mode_; }
    Access access() const { return access_; }

   private:
    bool triggered() const { return mode_ != 1 && mode_ != 5; }
    bool counting() const { return armed_ && !loadClockPending_ && triggered(); }
    std::uint32_t highClocks() const { return (n_ + 1) / 2; }  // mode 3
    void tickPeriodic(std::uint64_t clocks);

    std::uint8_t mode_ = 0;
    Access access_ = Access::lsbThenMsb;
    bool armed_ = false;                  // a count was written since the control word
    bool loadClockPending_ = false;       // the count waits for the clock that loads it
    std::uint32_t n_ = 0x10000;           // the count in use
    std::optional<std::uint32_t> nextN_;  // modes 2 and 3: a count written while counting
    std::uint64_t position_ = 0;          // clocks since the load (modes 0, 4) or in the period
    std::uint16_t held_ = 0;              // the counting element while it does not count
    std::optional<std::uint16_t> latched_;
  };

  std::array<Channel, 3> counters_{};
};

}  // namespace boards
