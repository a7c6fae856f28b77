// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// A send to a client's event socket that closed after we connected to it must
// not fail: the emulator would otherwise abort inside umockdev.
#include "host/emu/uevent_guard.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

TEST(UeventGuard, SendToAClientThatClosedItsSocketCountsAsDone) {
  emu::keepUeventGuard();
  std::array<char, 64> dir{};
  std::snprintf(dir.data(), dir.size(), "/tmp/orm-guard-XXXXXX");
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string path = std::string(dir.data()) + "/event1";

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const auto* name = reinterpret_cast<const sockaddr*>(&address);

  Fd client{socket(AF_UNIX, SOCK_DGRAM, 0)};
  ASSERT_EQ(bind(client.fd, name, sizeof address), 0);
  Fd sender{socket(AF_UNIX, SOCK_DGRAM, 0)};
  ASSERT_EQ(connect(sender.fd, name, sizeof address), 0);
  close(client.fd);  // the client leaves between the connect and the send
  client.fd = -1;

  std::array<char, 5> payload{'e', 'v', 'e', 'n', 't'};
  iovec part{payload.data(), payload.size()};
  msghdr msg{};
  msg.msg_name = &address;
  msg.msg_namelen = sizeof address;
  msg.msg_iov = &part;
  msg.msg_iovlen = 1;
  errno = 0;
  EXPECT_EQ(sendmsg(sender.fd, &msg, 0), static_cast<ssize_t>(payload.size()));

  // Other failures still fail: a socket that is not connected anywhere.
  Fd lone{socket(AF_INET, SOCK_STREAM, 0)};
  msghdr plain{};
  plain.msg_iov = &part;
  plain.msg_iovlen = 1;
  EXPECT_EQ(sendmsg(lone.fd, &plain, MSG_NOSIGNAL), -1);

  unlink(path.c_str());
  rmdir(dir.data());
}

}  // namespace
