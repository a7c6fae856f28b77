/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// A stream buffer that hands a file descriptor whole lines: text gathers
// until a line ends (or the stream is flushed) and then goes out in one
// write(2), so that a message shares no write with another process's text
// on the same terminal or pipe. std::cerr writes each `<<` on its own.
//
//   orm::WholeLines errBuffer(STDERR_FILENO);
//   std::ostream err(&errBuffer);
//
// A failed write sets the stream's badbit and leaves errno as write(2) set
// it (EPIPE for a pipe whose reader has gone); error() keeps the first
// failure's errno for the program's last word on its output.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <streambuf>
#include <string>
#include <string_view>

namespace orm {

class WholeLines final : public std::streambuf {
 public:
  explicit WholeLines(int fd) : fd_(fd) {}
  ~WholeLines() override { sync(); }
  WholeLines(const WholeLines&) = delete;
  WholeLines& operator=(const WholeLines&) = delete;

  // The errno of the first write that failed; 0 while every write succeeded.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    pending_.push_back(ch);
    if (ch == '\n' && !deliver(pending_.size())) return traits_type::eof();
    return c;
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    pending_.append(text, static_cast<std::size_t>(count));
    const std::size_t lastNewline = pending_.rfind('\n');
    if (lastNewline != std::string::npos && !deliver(lastNewline + 1)) return 0;
    return count;
  }

  int sync() override { return deliver(pending_.size()) ? 0 : -1; }

 private:
  // Writes the first `size` pending characters: one write(2) unless the
  // kernel takes only part of them.
  bool deliver(std::size_t size) {
    std::string_view text(pending_.data(), size);
    bool written = true;
    while (!text.empty()) {
      const ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        written = false;
        break;
      }
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    const int error = errno;
    pending_.erase(0, size);  // what could not be written is dropped, not retried
    if (!written && error_ == 0) error_ = error != 0 ? error : EIO;
    errno = error;
    return written;
  }

  int fd_;
  std::string pending_;
  int error_ = 0;
};

}  // namespace orm
