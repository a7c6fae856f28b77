// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "library/event_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#if defined(__linux__)
#include <sys/eventfd.h>
#endif

namespace ormlink {

ReadyFd::ReadyFd() {
#if defined(__linux__)
  readFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  writeFd_ = readFd_;
#else
  int ends[2] = {-1, -1};
  if (pipe(ends) != 0) return;
  for (int end : ends) {
    // Both ends must not block: set() may write to a full pipe, and clear() reads until nothing is
    // left.
    fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
    fcntl(end, F_SETFD, FD_CLOEXEC);
  }
  readFd_ = ends[0];
  writeFd_ = ends[1];
#endif
}

ReadyFd::~ReadyFd() {
  // An eventfd is one descriptor held in both members, so it must be closed only once.
  if (writeFd_ >= 0 && writeFd_ != readFd_) close(writeFd_);
  if (readFd_ >= 0) close(readFd_);
}

void ReadyFd::set() {
  const std::uint64_t one = 1;
  // Full (a pipe) or at its limit (an eventfd): it is readable already.
  [[maybe_unused]] const ssize_t written = write(writeFd_, &one, sizeof one);
}

void ReadyFd::clear() {
  std::uint64_t value = 0;
  // One read resets an eventfd, while a pipe may hold several writes; the loop ends when the
  // non-blocking read fails.
  while (read(readFd_, &value, sizeof value) > 0) {
  }
}

EventQueue::EventQueue(std::size_t capacity) : ring_(capacity) {}

void EventQueue::push(std::span<const OrmEvent> events) {
  if (events.empty()) return;
  std::lock_guard lock(mutex_);
  const bool wasReadable = readableLocked();
  for (const OrmEvent& event : events) {
    // With 4 slots, head_ 3 and count_ 4, slot 3 is dropped, head_ becomes 0 and count_ 3, and the
    // new event lands in slot (0 + 3) % 4 = 3.
    if (count_ == ring_.size()) {
      lastDropped_ = ring_[head_];
      head_ = (head_ + 1) % ring_.size();
      --count_;
      ++lostPending_;
      ++lostTotal_;
    }
    ring_[(head_ + count_) % ring_.size()] = event;
    ++count_;
  }
  // Signalled only on the change from empty, still under the mutex, so that it cannot cross with
  // the clear() in take().
  if (!wasReadable) ready_.set();
  pushed_.notify_one();
}

std::size_t EventQueue::take(unsigned char* out, std::size_t capacity, std::size_t stride,
                             std::size_t size, std::int32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  const auto readable = [this] { return readableLocked(); };
  if (timeoutMs < 0) {
    pushed_.wait(lock, readable);
  } else if (!pushed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), readable)) {
    return 0;
  }
  // A caller with a shorter event struct gets only its leading bytes, and event.size tells how
  // many.
  const std::size_t bytes = std::min(size, sizeof(OrmEvent));
  std::size_t taken = 0;
  const auto deliver = [&](OrmEvent event) {
    event.size = static_cast<UInt32>(bytes);
    std::memcpy(out + taken * stride, &event, bytes);
    ++taken;
  };
  // The lost event uses up one place of capacity: with room for 4 and 10 dropped, it reports 10
  // and at most 3 queued events follow.
  if (lostPending_ > 0) {
    OrmEvent lost{};
    lost.kind = ORM_EVENT_LOST;
    lost.source = ORM_SOURCE_BOARD;
    lost.t_mono_ns = lastDropped_.t_mono_ns;
    lost.t_utc_ns = lastDropped_.t_utc_ns;
    lost.lost = lostPending_;
    lostPending_ = 0;
    deliver(lost);
  }
  while (taken < capacity && count_ > 0) {
    deliver(ring_[head_]);
    head_ = (head_ + 1) % ring_.size();
    --count_;
  }
  // Events left over keep the descriptor readable for the next call.
  if (!readableLocked()) ready_.clear();
  return taken;
}

std::uint64_t EventQueue::lostTotal() const {
  std::lock_guard lock(mutex_);
  return lostTotal_;
}

}  // namespace ormlink
