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
    line,       // `line` holds the next line, without its line end
    end,        // no more input
    tooLong,    // a line longer than kMaxLine
    readError,  // reading failed; error() holds its errno
  };

  // Reads from `fd`, which the caller keeps open (and closes).
  explicit LineReader(int fd) : fd_(fd) {}

  Result next(std::string& line);
  int error() const { return error_; }

 private:
  bool fill();  // false at the end of the input or on an error

  int fd_;
  int error_ = 0;
  std::array<char, 4096> buffer_{};
  std::size_t position_ = 0;
  std::size_t length_ = 0;
};

}  // namespace ormsim
