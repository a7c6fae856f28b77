// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/recording/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace recording {

// Delivers gathered text to a stream or a descriptor and turns a failed write into an exception,
// ReaderGone for EPIPE and WriteError otherwise. FileOutput writes to fd_, while file_ owns a
// descriptor only when a file was opened. Destruction does not flush, so the last text needs
// flush() or close().
FileOutput::FileOutput(const std::string& path) : path_(path) {
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    path_ = "standard output";
    return;
  }
  file_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file_.valid()) throw WriteError("cannot create " + path + ": " + std::strerror(errno));
  fd_ = file_.get();
}

void StreamOutput::deliver(std::string_view text) {
  // Cleared so that an error left by an earlier call is not taken for this write's.
  errno = 0;
  stream_.write(text.data(), static_cast<std::streamsize>(text.size()));
  stream_.flush();
  if (stream_) return;
  // A stream over a file descriptor leaves the write's errno.
  if (errno == EPIPE) throw ReaderGone();
  throw WriteError("cannot write standard output" +
                   (errno != 0 ? ": " + std::string(std::strerror(errno)) : std::string()));
}

void FileOutput::deliver(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    // Without this, a write that takes nothing would be repeated for ever.
    if (n == 0) fail(EIO);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void FileOutput::close() {
  flush();
  if (!file_.valid()) return;
  // Forgotten before the close, so later text cannot land in another file given the same number.
  fd_ = -1;
  // Some file systems report a failed write only here.
  if (const int error = file_.close(); error != 0 && error != EINTR) fail(error);
}

void FileOutput::fail(int error) {
  if (error == EPIPE) throw ReaderGone();
  throw WriteError("cannot write " + path_ + ": " + std::strerror(error));
}

}  // namespace recording
