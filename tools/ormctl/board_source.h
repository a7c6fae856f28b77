/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// A recording's values from a board through the library: one DIO_ReadAll
// for the whole line image, one CTR_8254Read per counter.
#pragma once

#include <string>
#include <vector>

#include "tools/ormctl/board_info.h"
#include "tools/ormctl/command_line.h"
#include "tools/recording/sampler.h"

namespace ormctl {

class BoardSource final : public recording::Source {
 public:
  BoardSource(const BoardInfo& board, std::vector<CounterRef> counters)
      : index_(board.index), counters_(std::move(counters)) {}

  bool read(std::span<std::uint8_t> lines, std::span<std::uint16_t> counts) override;
  std::string failure() const override { return failure_; }

 private:
  // A failed request is reported as the board having left when it has: the
  // host may report the departure a moment after the failed request, so the
  // next polls (the same read again, a few times) tell before anything is
  // said. `again` repeats the read.
  template <typename Read>
  SInt8 settle(SInt8 status, Read again);

  SInt8 index_;
  std::vector<CounterRef> counters_;
  std::string failure_;
};

// The column name of a counter: "block0_counter1".
std::string counterName(const CounterRef& counter);
// Its channel name in a sigrok session file: "ctr0_1".
std::string sigrokChannelName(const CounterRef& counter);

}  // namespace ormctl
