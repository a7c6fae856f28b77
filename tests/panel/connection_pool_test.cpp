// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The connection pool's bound: past it, the connection idling longest makes
// room, and with none idling a new one is refused on the spot.
#include "tools/ormpanel/connection_pool.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <future>
#include <thread>

namespace ormpanel {
namespace {

struct SocketPair {
  std::array<int, 2> ends{-1, -1};
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends.data()), 0); }
  ~SocketPair() {
    for (const int end : ends) close(end);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
};

// True once `socket` reads the end of the stream (its peer shut it down).
bool seesEnd(int socket) {
  char byte = 0;
  return recv(socket, &byte, 1, 0) == 0;
}

TEST(PanelConnectionPool, PastTheBoundTheLongestIdlingMakesRoomElseRefusedAtOnce) {
  ConnectionPool pool(2);
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<int> served{0};
  const auto busy = [&] {
    EXPECT_FALSE(ConnectionPool::refusing());
    released.wait();
    ++served;
  };
  // Two connections being served (not reading): a third is refused on the
  // calling thread, at once.
  pool.enqueue(busy);
  SocketPair older;
  SocketPair newer;
  std::promise<void> secondRunning;
  pool.enqueue([&] {
    pool.reading(older.ends[0]);
    pool.reading(newer.ends[0]);
    secondRunning.set_value();  // both are reading from here on
    released.wait();
    // Let go: the pool shut the older one down.
    EXPECT_TRUE(seesEnd(older.ends[1]));
    pool.notReading(older.ends[0]);
    pool.notReading(newer.ends[0]);
  });
  secondRunning.get_future().wait();
  // With connections reading, a newcomer takes the place of the one reading
  // longest and waits for its thread.
  // (The flag outlives this scope's statements: the job let in runs later,
  // on the pool's thread.)
  std::atomic<bool> refusedHere{false};
  const auto caller = std::this_thread::get_id();
  pool.enqueue([&] {
    refusedHere = ConnectionPool::refusing() && std::this_thread::get_id() == caller;
    if (!refusedHere) ++served;
  });
  EXPECT_FALSE(refusedHere);
  EXPECT_TRUE(seesEnd(older.ends[1]));
  // The newer one is still reading, the older gone: one more newcomer makes
  // the newer go; past that, with no connection reading, one is refused here.
  bool refused = false;
  pool.enqueue([&] { ++served; });
  EXPECT_TRUE(seesEnd(newer.ends[1]));
  pool.enqueue(
      [&] { refused = ConnectionPool::refusing() && std::this_thread::get_id() == caller; });
  EXPECT_TRUE(refused);
  release.set_value();
  pool.shutdown();
  EXPECT_EQ(served.load(), 3);
}

// A connection whose socket is being closed no longer holds its place: a
// client that saw the close and connects again is let in, even though the
// thread that served the closed one has not finished yet.
TEST(PanelConnectionPool, AConnectionBeingClosedFreesItsPlaceAtOnce) {
  ConnectionPool pool(1);
  std::promise<void> closing;
  std::promise<void> finish;
  std::shared_future<void> finished = finish.get_future().share();
  pool.enqueue([&] {
    pool.releasing();
    pool.releasing();  // once is all it counts
    closing.set_value();
    finished.wait();
  });
  closing.get_future().wait();
  std::atomic<bool> refused{false};
  std::atomic<bool> served{false};
  const auto caller = std::this_thread::get_id();
  pool.enqueue([&] {
    refused = ConnectionPool::refusing() && std::this_thread::get_id() == caller;
    served = !refused;
  });
  EXPECT_FALSE(refused);
  // And the place is counted back only once: a third while the second waits
  // for its thread is refused.
  bool third = false;
  pool.enqueue([&] { third = ConnectionPool::refusing() && std::this_thread::get_id() == caller; });
  EXPECT_TRUE(third);
  finish.set_value();
  pool.shutdown();
  EXPECT_TRUE(served);
}

}  // namespace
}  // namespace ormpanel
