// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormmqtt/outbox.h"

namespace ormmqtt {

// Queues broker messages in one deque and finds a waiting retained topic by its absolute position.
// put() stores that position and take() advances taken_ with every entry it removes, so with
// taken_ at 5 a stored 7 means order_[2]. Both keep the counts that the limits are tested against.
void Outbox::put(Publication publication) {
  if (publication.retain) {
    if (auto found = retainedAt_.find(publication.topic); found != retainedAt_.end()) {
      // The newer payload takes the waiting one's place.
      order_[found->second - taken_].publication.payload = std::move(publication.payload);
      return;
    }
    if (retained_ >= kMaxRetained) {
      ++lost_;
      return;
    }
    retainedAt_[publication.topic] = taken_ + order_.size();
    ++retained_;
    order_.push_back({std::move(publication), true});
    return;
  }
  if (transient_ >= kMaxTransient) {
    for (Waiting& waiting : order_) {
      if (waiting.live && !waiting.publication.retain) {
        // Marked, not erased: erasing would shift later entries and spoil the positions in
        // retainedAt_.
        waiting.live = false;
        --transient_;
        ++lost_;
        break;
      }
    }
  }
  ++transient_;
  order_.push_back({std::move(publication), true});
}

std::optional<Publication> Outbox::take() {
  while (!order_.empty()) {
    Waiting waiting = std::move(order_.front());
    order_.pop_front();
    ++taken_;
    if (!waiting.live) continue;
    if (waiting.publication.retain) {
      retainedAt_.erase(waiting.publication.topic);
      --retained_;
    } else {
      --transient_;
    }
    return std::move(waiting.publication);
  }
  return std::nullopt;
}

void Outbox::clear() {
  // transient_ counts live entries only, so messages already dropped are not counted as lost
  // twice.
  lost_ += transient_;
  order_.clear();
  retainedAt_.clear();
  taken_ = 0;
  transient_ = 0;
  retained_ = 0;
}

}  // namespace ormmqtt
