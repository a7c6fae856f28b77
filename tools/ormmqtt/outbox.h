/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// What waits to go to the broker, bounded. Retained messages (states,
// availability, descriptions, discovery) are kept one per topic: a newer
// payload replaces the waiting one in its place, so the final state always
// goes out and the count is bounded by the number of topics. Other messages
// (edge events, errors) wait in a queue of at most kMaxTransient; when it is
// full the oldest goes and is counted as lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "tools/ormmqtt/publication.h"

namespace ormmqtt {

class Outbox {
 public:
  static constexpr std::size_t kMaxTransient = 1000;
  static constexpr std::size_t kMaxRetained = 100'000;

  void put(Publication publication);
  // The next message, oldest first; nothing when none waits.
  std::optional<Publication> take();
  // Everything waiting goes (the connection is lost: what is retained is sent
  // again in full after the next connection); transient messages count as lost.
  void clear();

  std::size_t size() const { return order_.size(); }
  std::uint64_t lost() const { return lost_; }

 private:
  struct Waiting {
    Publication publication;
    bool live = true;  // false: replaced or dropped, skipped when taken
  };
  std::deque<Waiting> order_;
  std::map<std::string, std::size_t> retainedAt_;  // topic -> absolute position in order_
  std::size_t taken_ = 0;                          // absolute position of order_.front()
  std::size_t transient_ = 0;
  std::size_t retained_ = 0;
  std::uint64_t lost_ = 0;
};

}  // namespace ormmqtt
