// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormctl/board_source.h"

#include <chrono>
#include <thread>

#include "tools/ormctl/status_messages.h"

namespace ormctl {
namespace {

// How long a failed request waits for the host to report a departure.
constexpr int kDeparturePolls = 10;
constexpr auto kBetweenPolls = std::chrono::milliseconds(10);

}  // namespace

template <typename Read>
SInt8 BoardSource::settle(SInt8 status, Read again) {
  if (status == ORM_SUCCESS || status == ORM_NOT_CONNECTED) return status;
  for (int poll = 0; poll < kDeparturePolls; ++poll) {
    const SInt8 next = again();
    if (next == ORM_NOT_CONNECTED) return next;
    if (next == ORM_SUCCESS) break;  // the board is there: the failure stands
    std::this_thread::sleep_for(kBetweenPolls);
  }
  return status;
}

bool BoardSource::read(std::span<std::uint8_t> lines, std::span<std::uint16_t> counts) {
  if (!lines.empty()) {
    const auto readLines = [&] { return DIO_ReadAll(index_, lines.data()); };
    if (const SInt8 status = settle(readLines(), readLines); status != ORM_SUCCESS) {
      failure_ = statusMessage(status);
      return false;
    }
  }
  for (std::size_t i = 0; i < counters_.size(); ++i) {
    UInt16 count = 0;
    const auto readCount = [&] {
      return CTR_8254Read(index_, counters_[i].block, counters_[i].counter, &count);
    };
    if (const SInt8 status = settle(readCount(), readCount); status != ORM_SUCCESS) {
      failure_ = statusMessage(status);
      return false;
    }
    counts[i] = count;
  }
  return true;
}

std::string counterName(const CounterRef& counter) {
  return "block" + std::to_string(counter.block) + "_counter" + std::to_string(counter.counter);
}

std::string sigrokChannelName(const CounterRef& counter) {
  return "ctr" + std::to_string(counter.block) + "_" + std::to_string(counter.counter);
}

}  // namespace ormctl
