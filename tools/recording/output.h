/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// Where a writer's text goes. Text is gathered in a buffer and handed to the
// destination when the buffer fills, on flush() and on close(); a failed
// write throws WriteError, so that nothing unwritten passes for written.
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tools/common/file_descriptor.h"

namespace recording {

class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The output is a pipe whose reader has closed it (EPIPE): an ordinary end
// for a program feeding a pipeline, not a failure to report.
class ReaderGone : public WriteError {
 public:
  ReaderGone() : WriteError("the reader of the output has gone") {}
};

class Output {
 public:
  virtual ~Output() = default;
  void write(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= kBufferSize) flush();
  }
  void write(char c) {
    buffer_.push_back(c);
    if (buffer_.size() >= kBufferSize) flush();
  }
  // Hands the buffered text to the destination.
  void flush() {
    if (buffer_.empty()) return;
    deliver(buffer_);
    buffer_.clear();
  }

 protected:
  virtual void deliver(std::string_view text) = 0;

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;
  std::string buffer_;
};

// Keeps everything written, for tests and for callers that want the text.
class StringOutput final : public Output {
 public:
  const std::string& text() {
    flush();
    return text_;
  }

 private:
  void deliver(std::string_view text) override { text_.append(text); }
  std::string text_;
};

// A stream, flushed with every delivery (for text a person watches).
class StreamOutput final : public Output {
 public:
  explicit StreamOutput(std::ostream& stream) : stream_(stream) {}

 private:
  void deliver(std::string_view text) override;
  std::ostream& stream_;
};

// A file created (or truncated) for writing, or standard output for "-".
class FileOutput final : public Output {
 public:
  // Throws WriteError when the file cannot be created.
  explicit FileOutput(const std::string& path);
  // Closes without reporting when it goes; call close() to know.
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;

  // Flushes and closes; throws WriteError if any of it failed.
  void close();
  const std::string& path() const { return path_; }

 private:
  void deliver(std::string_view text) override;
  [[noreturn]] void fail(int error);

  std::string path_;
  tools::FileDescriptor file_;  // none for standard output
  int fd_ = -1;
};

}  // namespace recording
