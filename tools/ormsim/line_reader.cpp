// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormsim/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace ormsim {

// Hands out lines from a fixed buffer that is refilled only once it is used up. next takes
// characters one at a time and calls fill when position_ meets length_. fill waits for input and,
// if given one, the interrupt descriptor too; it retries calls that a signal cut short.
LineReader::Fill LineReader::fill() {
  while (true) {
    if (interrupts_ >= 0) {
      std::array<pollfd, 2> watched{{{fd_, POLLIN, 0}, {interrupts_, POLLIN, 0}}};
      if (poll(watched.data(), watched.size(), -1) < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return Fill::error;
      }
      if ((watched[1].revents & POLLIN) != 0) {
        std::array<char, 64> drained;
        // Reads until nothing is left, so the descriptor has to be non-blocking, or this would
        // wait for more.
        while (read(interrupts_, drained.data(), drained.size()) > 0) {
        }
        return Fill::interrupted;
      }
    }
    const ssize_t n = read(fd_, buffer_.data(), buffer_.size());
    if (n > 0) {
      position_ = 0;
      length_ = static_cast<std::size_t>(n);
      return Fill::filled;
    }
    if (n == 0) return Fill::end;
    if (errno == EINTR) continue;
    error_ = errno;
    return Fill::error;
  }
}

LineReader::Result LineReader::next(std::string& line) {
  line.clear();
  bool any = false;
  while (true) {
    if (position_ == length_) {
      switch (fill()) {
        case Fill::filled:
          break;
        case Fill::end:
          return any ? Result::line : Result::end;  // a last line without a line end counts
        case Fill::error:
          return Result::readError;
        case Fill::interrupted:
          line.clear();
          return Result::interrupted;
      }
    }
    any = true;
    const char c = buffer_[position_++];
    if (c == '\n') return Result::line;
    // The line end is tested first, so a line of exactly kMaxLine characters still passes.
    if (line.size() == kMaxLine) return Result::tooLong;
    line += c;
  }
}

}  // namespace ormsim
