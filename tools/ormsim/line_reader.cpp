#include "tools/ormsim/line_reader.h"

#include <unistd.h>

#include <cerrno>

namespace ormsim {

bool LineReader::fill() {
  while (true) {
    const ssize_t n = read(fd_, buffer_.data(), buffer_.size());
    if (n > 0) {
      position_ = 0;
      length_ = static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    error_ = errno;
    return false;
  }
}

LineReader::Result LineReader::next(std::string& line) {
  line.clear();
  bool any = false;
  while (true) {
    if (position_ == length_ && !fill()) {
      if (error_ != 0) return Result::readError;
      return any ? Result::line : Result::end;  // a last line without a line end counts
    }
    any = true;
    const char c = buffer_[position_++];
    if (c == '\n') return Result::line;
    if (line.size() == kMaxLine) return Result::tooLong;
    line += c;
  }
}

}  // namespace ormsim
