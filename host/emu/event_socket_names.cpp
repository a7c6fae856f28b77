// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Loaded ahead of the umockdev preload library in LD_PRELOAD, into every
// process that runs on the emulated bus. umockdev stands in for a program's
// netlink uevent socket with a local socket named "$UMOCKDEV_DIR/event<fd>",
// unlinking that name before it binds it. Two programs whose uevent sockets
// get the same descriptor number (programs started together usually do) thus
// take each other's name: the second bind fails with EADDRINUSE (libusb then
// cannot start), or the first program is silently unhooked and misses every
// later arrival and departure.
//
// Here each uevent socket's number is claimed for the process, with a claim
// file "$UMOCKDEV_DIR/.event-claim-<fd>" created exclusively and holding the
// process ID. A number that a running process holds is kept open, unused, and
// the socket is created again with another number; a claim of a process that
// has ended is taken over. Nothing else is changed.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using SocketFunction = int (*)(int, int, int);

constexpr int kMaxTries = 64;

std::string claimPath(const char* dir, int fd) {
  return std::string(dir) + "/.event-claim-" + std::to_string(fd);
}

// The process ID written in a claim file; 0 if there is none.
pid_t claimOwner(const std::string& path) {
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return 0;
  char text[32] = {};
  const ssize_t n = read(file, text, sizeof text - 1);
  close(file);
  return n > 0 ? static_cast<pid_t>(std::strtol(text, nullptr, 10)) : 0;
}

bool processRuns(pid_t pid) {
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// Claims the number for this process; false while another running process
// holds it.
bool claim(const char* dir, int fd) {
  const std::string path = claimPath(dir, fd);
  const std::string self = std::to_string(getpid());
  for (int attempt = 0; attempt < kMaxTries; ++attempt) {
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file >= 0) {
      const bool written =
          write(file, self.data(), self.size()) == static_cast<ssize_t>(self.size());
      close(file);
      return written;
    }
    if (errno != EEXIST) return true;  // no claims possible: behave as before
    const pid_t owner = claimOwner(path);
    if (owner == getpid()) return true;
    if (processRuns(owner)) return false;
    // Written by a process that has ended (or still being written: then the
    // next attempt sees its owner).
    if (owner > 0) unlink(path.c_str());
  }
  return false;
}

}  // namespace

extern "C" int socket(int domain, int type, int protocol) {
  static const auto next = reinterpret_cast<SocketFunction>(dlsym(RTLD_NEXT, "socket"));
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const char* dir = std::getenv("UMOCKDEV_DIR");
  if (domain != AF_NETLINK || protocol != NETLINK_KOBJECT_UEVENT || dir == nullptr || *dir == '\0')
    return next(domain, type, protocol);
  int fd = next(domain, type, protocol);
  for (int tries = 1; fd >= 0 && !claim(dir, fd) && tries < kMaxTries; ++tries) {
    // Held by a running process: this number stays open, so the next socket
    // gets another one.
    fd = next(domain, type, protocol);
  }
  return fd;
}
