/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// A watch's queue: a ring of a size fixed when the watch starts, which drops
// its oldest events to take new ones and counts them, so that the newest
// events (the board's latest state) are always kept. A reader gets a lost
// event first whenever events were dropped since its last read. A file
// descriptor is readable exactly while something can be read.
//
// The watch's thread pushes; one reader at a time takes. Both may run at
// once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "library/ormlink_events.h"

namespace ormlink {

// A file descriptor that is readable while set: an eventfd where there is
// one, else a pipe.
class ReadyFd {
 public:
  ReadyFd();
  ReadyFd(const ReadyFd&) = delete;
  ReadyFd& operator=(const ReadyFd&) = delete;
  ~ReadyFd();

  bool valid() const { return readFd_ >= 0; }
  int fd() const { return readFd_; }
  void set();
  void clear();

 private:
  int readFd_ = -1;
  int writeFd_ = -1;  // the same as readFd_ for an eventfd
};

class EventQueue {
 public:
  // Throws std::bad_alloc when the ring cannot be had.
  explicit EventQueue(std::size_t capacity);

  bool valid() const { return ready_.valid(); }
  int fd() const { return ready_.fd(); }

  // Queues the events in order, dropping the oldest for room.
  void push(std::span<const OrmEvent> events);

  // Waits up to timeoutMs (-1: without end) for something to read, then
  // takes up to `capacity` events into `out`, each `stride` bytes apart, of
  // which the first `size` bytes are written. Returns how many.
  std::size_t take(unsigned char* out, std::size_t capacity, std::size_t stride, std::size_t size,
                   std::int32_t timeoutMs);

  std::uint64_t lostTotal() const;

 private:
  bool readableLocked() const { return count_ > 0 || lostPending_ > 0; }

  mutable std::mutex mutex_;
  std::condition_variable pushed_;
  std::vector<OrmEvent> ring_;
  std::size_t head_ = 0;   // the oldest event
  std::size_t count_ = 0;  // events in the ring
  std::uint64_t lostPending_ = 0;
  OrmEvent lastDropped_{};  // times of the lost event
  std::uint64_t lostTotal_ = 0;
  ReadyFd ready_;
};

}  // namespace ormlink
