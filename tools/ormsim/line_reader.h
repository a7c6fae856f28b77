/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// Session commands read line by line from a file descriptor (a script or
// standard input), with the length of a line bounded and read errors told
// apart from the end of the input.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace ormsim {

class LineReader {
 public:
  static constexpr std::size_t kMaxLine = 4096;  // characters, without the line end

  enum class Result {
    line,         // `line` holds the next line, without its line end
    end,          // no more input
    tooLong,      // a line longer than kMaxLine
    readError,    // reading failed; error() holds its errno
    interrupted,  // `interrupts` became readable: the line so far is dropped
  };

  // Reads from `fd`, which the caller keeps open (and closes). While it waits
  // for input it also watches `interrupts` (if not -1), which it drains.
  explicit LineReader(int fd, int interrupts = -1) : fd_(fd), interrupts_(interrupts) {}

  Result next(std::string& line);
  int error() const { return error_; }

 private:
  enum class Fill { filled, end, error, interrupted };
  Fill fill();

  int fd_;
  int interrupts_;
  int error_ = 0;
  std::array<char, 4096> buffer_{};
  std::size_t position_ = 0;
  std::size_t length_ = 0;
};

}  // namespace ormsim
