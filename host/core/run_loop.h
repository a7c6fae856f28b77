/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The run loop, written once: a thread's run loop calls the handlers due on
// it one at a time, without the backend's lock held, and returns once the
// thread serves no notification port any more. A backend says only how it
// takes in what happened on its bus and how it waits for the next event.
#pragma once

#include <optional>
#include <thread>

#include "host/core/objects.h"

namespace host::core {

// Calls the next handler due on the calling thread, with the lock let go
// while it runs; false if none is due.
template <class Lock>
bool serveOne(Lock& lock, ObjectTable& objects) {
  const std::optional<Delivery> delivery = objects.registrations().takeDelivery();
  if (!delivery) return false;
  lock.unlock();
  delivery->callback(delivery->refCon, delivery->iterator);
  lock.lock();
  return true;
}

// takeIn(lock): brings the registrations up to date; false ends the run loop.
// wait(lock): blocks until something may have happened (the lock may be let
// go meanwhile); false ends the run loop.
template <class Lock, class TakeIn, class Wait>
void runLoop(Lock& lock, ObjectTable& objects, TakeIn takeIn, Wait wait) {
  const std::thread::id self = std::this_thread::get_id();
  while (takeIn(lock)) {
    if (serveOne(lock, objects)) continue;
    if (!objects.servesThread(self) || !wait(lock)) return;
  }
}

}  // namespace host::core
