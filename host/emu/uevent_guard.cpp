// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// umockdev (0.17) hands each uevent to every client's monitor socket in the
// testbed, and aborts the whole process when a client closes its socket
// between umockdev's connect and its send (the send fails with
// ECONNREFUSED). That happens whenever a program on the emulated bus exits
// at the moment a board arrives or leaves, for example the loader ending
// right as the board it programmed renumerates. Later umockdev versions drop
// the event for such a client; this wrapper of sendmsg does the same for the
// sends made in the emulator's process: a send to a local socket whose peer
// has gone is counted as done, and the client, which no longer exists, misses
// nothing.
#include "host/emu/uevent_guard.h"

#include <dlfcn.h>
#include <sys/socket.h>

#include <cerrno>
#include <span>

namespace {

using SendMsg = ssize_t (*)(int, const struct msghdr*, int);

SendMsg realSendMsg() {
  static const auto real = reinterpret_cast<SendMsg>(dlsym(RTLD_NEXT, "sendmsg"));
  return real;
}

bool isLocalSocket(int fd) {
  int domain = 0;
  socklen_t length = sizeof domain;
  return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_UNIX;
}

ssize_t messageLength(const struct msghdr* msg) {
  ssize_t total = 0;
  for (const struct iovec& part : std::span(msg->msg_iov, msg->msg_iovlen)) {
    total += static_cast<ssize_t>(part.iov_len);
  }
  return total;
}

}  // namespace

extern "C" ssize_t sendmsg(int fd, const struct msghdr* msg, int flags) {
  const SendMsg real = realSendMsg();
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const ssize_t sent = real(fd, msg, flags);
  if (sent < 0 && errno == ECONNREFUSED && isLocalSocket(fd)) return messageLength(msg);
  return sent;
}

namespace emu {

void keepUeventGuard() {}

}  // namespace emu
