// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The shared run loop over a fake bus: handlers run one at a time without
// the lock, new events are taken in between them, and the loop ends when
// its thread serves no port or the backend says so.
#include "host/core/run_loop.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

using namespace host;
using core::ObjectTable;
using core::Registration;

struct Fixture {
  std::mutex mutex;
  ObjectTable table;
  NotificationPort* port = nullptr;
  io_iterator_t iterator = 0;
  std::vector<core::ServiceKey> handled;
  std::unique_lock<std::mutex>* lock = nullptr;  // the run loop's
  bool lockHeldInHandler = false;
  unsigned waits = 0;
};

void drainAll(void* refCon, io_iterator_t iterator) {
  auto* f = static_cast<Fixture*>(refCon);
  f->lockHeldInHandler = f->lockHeldInHandler || f->lock->owns_lock();
  while (const io_service_t service = f->table.iteratorNext(iterator)) {
    f->handled.push_back(f->table.serviceOf(service).value());
    f->table.release(service);
  }
}

bool any(const MatchingDictionary&, core::ServiceKey) {
  return true;
}

void setUp(Fixture& f) {
  f.port = f.table.createPort(f.table.openMasterPort());
  f.port->runLoop = std::this_thread::get_id();
  f.iterator = f.table.addRegistration(
      Registration{
          false, MatchingDictionary(kIOUSBDeviceClassName), drainAll, &f, f.port, {}, false},
      {});
  f.table.iteratorNext(f.iterator);  // drained: armed
}

TEST(CoreRunLoop, TakesInEventsBetweenHandlersAndEndsWhenTheBackendSaysSo) {
  Fixture f;
  setUp(f);
  unsigned takeIns = 0;
  std::unique_lock lock(f.mutex);
  f.lock = &lock;
  core::runLoop(
      lock, f.table,
      [&](std::unique_lock<std::mutex>&) {
        // An arrival at each of the first three looks at the bus.
        if (++takeIns <= 3) f.table.registrations().notify(false, 500 + takeIns, takeIns, any);
        return true;
      },
      [&](std::unique_lock<std::mutex>&) { return ++f.waits < 2; });
  EXPECT_EQ(f.handled, (std::vector<core::ServiceKey>{501, 502, 503}));
  EXPECT_FALSE(f.lockHeldInHandler);
  EXPECT_EQ(f.waits, 2u) << "waits only when nothing is due";
  EXPECT_TRUE(lock.owns_lock());
}

TEST(CoreRunLoop, ReturnsAtOnceOnAThreadWithNoPortAndWhenTakingInEnds) {
  Fixture f;
  setUp(f);
  f.table.registrations().notify(false, 501, 1, any);
  std::unique_lock lock(f.mutex);
  f.lock = &lock;
  const auto neverWait = [&](std::unique_lock<std::mutex>&) {
    ++f.waits;
    return false;
  };
  core::runLoop(
      lock, f.table, [](std::unique_lock<std::mutex>&) { return false; }, neverWait);
  EXPECT_TRUE(f.handled.empty()) << "a stop comes before any handler";
  f.port->runLoop = std::thread::id();  // served by no thread
  core::runLoop(
      lock, f.table, [](std::unique_lock<std::mutex>&) { return true; }, neverWait);
  EXPECT_TRUE(f.handled.empty());
  EXPECT_EQ(f.waits, 0u);
}

}  // namespace
