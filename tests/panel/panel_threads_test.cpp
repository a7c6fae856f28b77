// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// ormpanel's threads meeting: the event hub between the owner thread and its
// clients, the connection pool's threads, and the owner thread running the
// commands of many request threads on simulated boards. Run under
// ThreadSanitizer by scripts/test; here each checks what the threads see.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/vendor_id.h"
#include "host/sim/sim_bus.h"
#include "tools/ormpanel/board_owner.h"
#include "tools/ormpanel/connection_pool.h"
#include "tools/ormpanel/events.h"
#include "tools/ormpanel/metrics.h"

namespace {

using namespace std::chrono_literals;
using ormpanel::EventHub;
using ormpanel::EventText;
using ormpanel::Subscription;

std::string eventNamed(int n) {
  return *ormpanel::formatEvent("board", std::to_string(n));
}

// Every client that keeps up gets every event, in the order published, while
// one that never reads is dropped at its queue's limit without holding up
// the others; closing the hub ends the waits of every client.
TEST(PanelThreads, EventHubFansOutToClientsOnTheirOwnThreads) {
  constexpr int kEvents = 200;
  constexpr int kReaders = 4;
  EventHub hub(kReaders + 1, kEvents);
  const std::shared_ptr<Subscription> idle = hub.subscribe();
  std::vector<std::future<std::vector<std::string>>> readers;
  std::latch subscribed(kReaders);
  for (int r = 0; r < kReaders; ++r) {
    readers.push_back(std::async(std::launch::async, [&] {
      const std::shared_ptr<Subscription> mine = hub.subscribe();
      subscribed.count_down();
      std::vector<std::string> seen;
      while (seen.size() < kEvents) {
        const std::optional<EventText> event = mine->next(10s);
        if (!event) break;
        seen.push_back(**event);
      }
      hub.unsubscribe(mine);
      return seen;
    }));
  }
  subscribed.wait();
  EXPECT_FALSE(hub.subscribe()) << "one client more than its number";
  for (int n = 0; n < kEvents; ++n) hub.publish(ormpanel::formatEvent("board", std::to_string(n)));
  for (auto& reader : readers) {
    const std::vector<std::string> seen = reader.get();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kEvents));
    for (int n = 0; n < kEvents; ++n) EXPECT_EQ(seen[n], eventNamed(n));
  }
  // The idle client held every event up to its limit; one more drops it.
  hub.publish(ormpanel::formatEvent("board", "late"));
  EXPECT_EQ(idle->state(), Subscription::State::overflowed);

  const std::shared_ptr<Subscription> waiting = hub.subscribe();
  ASSERT_TRUE(waiting);
  auto waited = std::async(std::launch::async, [&] { return waiting->next(30s); });
  hub.close();
  EXPECT_EQ(waited.wait_for(10s), std::future_status::ready) << "close left a client waiting";
  EXPECT_FALSE(waited.get());
  EXPECT_EQ(waiting->state(), Subscription::State::closed);
}

// Connections within the bound run on the pool's own threads, at once and
// side by side; one past it is let in in the place of a connection still
// reading its request, and with none such it is refused at once on the
// accepting thread. Jobs queued from many threads each run once, and
// shutdown waits for them.
TEST(PanelThreads, ConnectionPoolRunsJobsWithinItsBoundAndRefusesPastIt) {
  constexpr std::size_t kConnections = 2;
  ormpanel::ConnectionPool pool(kConnections);
  std::latch bothRunning(kConnections);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> refusedWithin{0};
  for (std::size_t i = 0; i < kConnections; ++i) {
    pool.enqueue([&] {
      if (ormpanel::ConnectionPool::refusing()) ++refusedWithin;
      bothRunning.count_down();
      released.wait();
    });
  }
  bothRunning.wait();  // both within the bound run at the same time

  bool refusedPast = false;
  std::thread::id ranOn;
  pool.enqueue([&] {
    refusedPast = ormpanel::ConnectionPool::refusing();
    ranOn = std::this_thread::get_id();
  });
  EXPECT_TRUE(refusedPast);
  EXPECT_EQ(ranOn, std::this_thread::get_id()) << "a refusal is never queued";

  // A connection still reading its request is let go (its socket shut down)
  // for the new one, which then waits for a thread instead of being refused.
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  pool.reading(sockets[0]);
  std::promise<bool> letIn;
  pool.enqueue([&] { letIn.set_value(ormpanel::ConnectionPool::refusing()); });
  char byte = 0;
  EXPECT_EQ(::read(sockets[1], &byte, 1), 0) << "the reading connection was not let go";
  release.set_value();
  auto letInFuture = letIn.get_future();
  ASSERT_EQ(letInFuture.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(letInFuture.get());
  EXPECT_EQ(refusedWithin, 0);
  pool.notReading(sockets[0]);
  ::close(sockets[0]);
  ::close(sockets[1]);

  constexpr int kThreads = 4, kJobsEach = 50;
  std::atomic<int> ran{0};
  std::vector<std::jthread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&] {
      for (int j = 0; j < kJobsEach; ++j) pool.enqueue([&] { ++ran; });
    });
  producers.clear();  // joined
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (ran < kThreads * kJobsEach && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  pool.shutdown();
  EXPECT_EQ(ran, kThreads * kJobsEach);
}

// The owner thread alone calls the library: commands from many request
// threads, snapshots read meanwhile, each board's writes answered in order.
TEST(PanelThreads, OwnerThreadRunsCommandsOfManyThreadsOneAtATime) {
  sim::bus().reset();
  for (int i = 0; i < 2; ++i) sim::bus().plugProgrammed(ORM_VENDOR_ID, 0x8001);
  EventHub hub(4, 10000);
  const std::shared_ptr<Subscription> events = hub.subscribe();
  ormpanel::Metrics metrics;
  ormpanel::OwnerSettings settings;
  settings.interval = 1ms;
  settings.rescan = 10ms;
  ormpanel::BoardOwner owner(settings, hub, metrics);
  owner.waitForFirstPoll();
  const auto first = owner.snapshot();
  ASSERT_EQ(first->boards.size(), 2u);
  for (const ormpanel::BoardState& board : first->boards)  // lines are written to outputs only
    ASSERT_EQ(owner.configure(board.name, {0b11, 0, false}).status, 200);

  constexpr int kWrites = 40;
  std::vector<std::future<std::set<int>>> writers;
  for (const ormpanel::BoardState& board : first->boards) {
    for (unsigned part = 0; part < 2; ++part) {
      writers.push_back(std::async(std::launch::async, [&owner, name = board.name, part] {
        std::set<int> statuses;
        for (int n = 0; n < kWrites; ++n) {
          statuses.insert(
              owner.setLine(name, part * 8 + static_cast<unsigned>(n % 8), n % 2).status);
          statuses.insert(owner.readCounter(name, part, 0).status);
        }
        return statuses;
      }));
    }
  }
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::uint64_t polls = 0;
    while (!done) {
      const auto snapshot = owner.snapshot();
      EXPECT_GE(snapshot->polls, polls);
      polls = snapshot->polls;
    }
  });
  for (auto& writer : writers) EXPECT_EQ(writer.get(), (std::set<int>{200}));
  done = true;
  reader.join();
  EXPECT_GT(owner.snapshot()->polls, first->polls);
  EXPECT_TRUE(events->next(5s)) << "the owner published no event";
}

}  // namespace
