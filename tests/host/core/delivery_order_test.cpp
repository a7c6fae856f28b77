// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Which handler runs next: the one whose oldest pending event happened first.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "host/core/registrations.h"

namespace {

using host::NotificationPort;
using host::core::earliestDue;
using host::core::PendingEvent;
using host::core::Registration;

// Does nothing: the tests need only its non-null address, which makes a registration one that can
// be called.
void handler(void*, io_iterator_t) {}

// Builds a registration with one pending event per sequence number, in the order given. The events
// all carry the same 7, so the cases differ only in sequence, port, arming and callback.
Registration registration(NotificationPort* port, std::vector<std::uint64_t> sequences,
                          bool armed = true) {
  Registration r{
      false, host::MatchingDictionary(host::kIOUSBDeviceClassName), handler, nullptr, port, {},
      armed};
  for (std::uint64_t sequence : sequences) r.pending.push_back(PendingEvent{7, sequence});
  return r;
}

TEST(DeliveryOrder, TheEarliestEventGoesFirstWhateverTheRegistrationOrder) {
  const std::thread::id self = std::this_thread::get_id();
  NotificationPort served;
  served.runLoop = self;
  NotificationPort unserved;   // never added to a run loop
  NotificationPort elsewhere;  // served by another thread's run loop
  // Joined at once, so the id is written before any case reads it. It cannot equal self, since
  // this thread is still running.
  std::thread([&elsewhere] { elsewhere.runLoop = std::this_thread::get_id(); }).join();
  // next holds the map key of the registration expected to run, or nullopt when none is due.
  struct Case {
    const char* what;
    std::map<io_object_t, Registration> registrations;
    std::optional<io_object_t> next;
  };
  std::vector<Case> cases;
  // A departure (registered first) that happened after another model's
  // arrival waits for that arrival.
  cases.push_back({"later registration, earlier event",
                   {{1, registration(&served, {9})}, {3, registration(&served, {4, 12})}},
                   3});
  // Both wait on sequence 5, so the lower key, 2, wins over 6.
  cases.push_back({"registration order when events tie",
                   {{2, registration(&served, {5})}, {6, registration(&served, {5})}},
                   2});
  // Sequence 1 is older than 8, yet key 2 is expected because key 1 is not armed.
  cases.push_back({"a disarmed registration waits for its drain",
                   {{1, registration(&served, {1}, false)}, {2, registration(&served, {8})}},
                   2});
  cases.push_back({"a port without a run loop is not served",
                   {{1, registration(&unserved, {1})}, {2, registration(&served, {8})}},
                   2});
  cases.push_back({"a port of another thread's run loop is not served here",
                   {{1, registration(&elsewhere, {1})}, {2, registration(&served, {8})}},
                   2});
  // Port, arming and handler are all in order here, so the empty queue alone gives nullopt.
  cases.push_back({"nothing pending", {{1, registration(&served, {})}}, std::nullopt});
  // The helper always sets a handler, so it is cleared afterwards. Sequence 1 would beat 2 if the
  // null callback were ignored.
  Registration noHandler = registration(&served, {1});
  noHandler.callback = nullptr;
  cases.push_back({"no handler (a polled registration)",
                   {{1, std::move(noHandler)}, {4, registration(&served, {2})}},
                   4});
  for (const Case& c : cases) {
    // Names the case in a failure message, as all cases share one expectation.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(earliestDue(c.registrations, self), c.next);
  }
}

}  // namespace
