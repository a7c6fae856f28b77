// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "host/boards/counter_8254.h"

namespace boards {

namespace {

// A 16-bit register cannot hold 65536, so a written 0 stands for it; the result is 1 to 65536 and
// can serve as a divisor in tickPeriodic().
std::uint32_t fullCount(std::uint16_t value) {
  return value == 0 ? 0x10000u : value;
}

}  // namespace

bool Counter8254::writeControl(std::uint8_t word) {
  // Bits 7-6 select the counter, 5-4 the access, 3-1 the mode, and bit 0 asks for BCD: 0x34 is
  // counter 0, both bytes, mode 2.
  const unsigned select = word >> 6;
  if (select == 3 || (word & 1u) != 0) return false;
  const auto access = static_cast<Access>((word >> 4) & 3u);
  if (access == Access::latchCommand) {
    counters_[select].latch();
    return true;
  }
  auto mode = static_cast<std::uint8_t>((word >> 1) & 7u);
  if (mode >= 6) mode = static_cast<std::uint8_t>(mode - 4);  // X10 and X11 are modes 2 and 3
  counters_[select].control(mode, access);
  return true;
}

// The byte that is not written counts as 0: 0x1234 loads 0x34 (LSB only) or 0x1200 (MSB only), and
// 0x1200 with LSB only loads 65536. A counter above 2 makes at() throw.
void Counter8254::load(unsigned counter, std::uint16_t value) {
  auto& channel = counters_.at(counter);
  switch (channel.access()) {
    case Access::lsbOnly:
      channel.load(fullCount(value & 0x00FFu));
      break;
    case Access::msbOnly:
      channel.load(fullCount(value & 0xFF00u));
      break;
    case Access::lsbThenMsb:
      channel.load(fullCount(value));
      break;
    case Access::latchCommand:
      break;  // no control word has set an access mode that loads
  }
}

std::uint16_t Counter8254::read(unsigned counter) {
  return counters_.at(counter).read();
}

void Counter8254::tick(std::uint64_t clocks) {
  for (auto& channel : counters_) channel.tick(clocks);
}

// ---- one counter ------------------------------------------------------------------

void Counter8254::Channel::control(std::uint8_t mode, Access access) {
  // Frozen first, since count() depends on the mode and flags changed below.
  held_ = count();
  mode_ = mode;
  access_ = access;
  armed_ = false;
  loadClockPending_ = false;
  nextN_.reset();
  latched_.reset();
}

void Counter8254::Channel::latch() {
  // A second latch command before the read keeps the first value.
  if (!latched_) latched_ = count();
}

void Counter8254::Channel::load(std::uint32_t count) {
  // The running period goes on; tickPeriodic() swaps the count in at the boundary. A further write
  // before then replaces this one.
  if ((mode_ == 2 || mode_ == 3) && counting()) {
    nextN_ = count;
    return;
  }
  // Until the loading clock arrives, reads show the old element, so it is saved before n_ changes.
  held_ = this->count();
  n_ = count;
  nextN_.reset();
  position_ = 0;
  armed_ = true;
  loadClockPending_ = true;
}

std::uint16_t Counter8254::Channel::read() {
  if (latched_) {
    const auto value = *latched_;
    latched_.reset();
    return value;
  }
  return count();
}

std::uint16_t Counter8254::Channel::count() const {
  if (!counting()) return held_;
  std::uint32_t element = 0;
  switch (mode_) {
    case 0:
    case 4:
      // Unsigned wrap gives the count past zero: n_ 5 at position 7 reads 0xFFFE.
      element = n_ - static_cast<std::uint32_t>(position_ & 0xFFFFu);
      break;
    case 2:
      element = n_ - static_cast<std::uint32_t>(position_);
      break;
    case 3: {
      const bool odd = (n_ & 1u) != 0;
      const bool high = position_ < highClocks();
      const auto k = static_cast<std::uint32_t>(high ? position_ : position_ - highClocks());
      if (k == 0) {
        element = n_;
      } else if (!odd) {
        element = n_ - 2 * k;
      } else {
        // With n_ 5 the high half reads 5, 4, 2 and the low half 5, 2.
        element = high ? n_ + 1 - 2 * k : n_ - 1 - 2 * k;
      }
      break;
    }
    default:
      break;
  }
  return static_cast<std::uint16_t>(element & 0xFFFFu);
}

bool Counter8254::Channel::out() const {
  if (!armed_ || loadClockPending_) return mode_ != 0;
  switch (mode_) {
    case 0:
      return position_ >= n_;
    case 2:
      return position_ != n_ - 1;
    case 3:
      return position_ < highClocks();
    case 4:
      // The position is not masked as in count(), so the low pulse comes once per load and not at
      // each wrap.
      return position_ != n_;
    default:
      return true;  // modes 1 and 5 never triggered
  }
}

void Counter8254::Channel::tick(std::uint64_t clocks) {
  if (clocks == 0 || !armed_ || !triggered()) return;
  // The loading clock counts nothing down: after load(5), tick(1) reads 5 and tick(3) reads 3.
  if (loadClockPending_) {
    loadClockPending_ = false;
    position_ = 0;
    --clocks;
  }
  if (mode_ == 0 || mode_ == 4) {
    position_ += clocks;  // 2^64 clocks of one microsecond never pass
  } else {
    tickPeriodic(clocks);
  }
}

// Runs to the boundary where a waiting count takes over, then spends the remaining clocks on the
// new period. Mode 2 with n_ 4 at position 1, a waiting 3 and 5 clocks: 3 clocks end the period, 2
// remain, and position 2 of 3 reads 1.
void Counter8254::Channel::tickPeriodic(std::uint64_t clocks) {
  while (nextN_ && clocks > 0) {
    const bool inHighHalf = mode_ == 3 && position_ < highClocks();
    const std::uint64_t boundary = inHighHalf ? highClocks() : n_;
    const std::uint64_t remaining = boundary - position_;
    if (clocks < remaining) {
      position_ += clocks;
      return;
    }
    clocks -= remaining;
    n_ = *nextN_;
    nextN_.reset();
    // After a high half the new count starts with its low half: a waiting 10 gives position 5.
    position_ = inHighHalf ? highClocks() : 0;
    // A new count of 1 has no low half, so its period starts over.
    if (position_ >= n_) position_ = 0;
  }
  position_ = (position_ + clocks) % n_;
}

}  // namespace boards
