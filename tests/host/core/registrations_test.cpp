// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The registration table: what iterators yield, when a handler is due, and
// what a released registration gives back.
#include "host/core/registrations.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace host;
using core::Registration;
using core::Registrations;
using core::ServiceKey;

// Never called here: the tests check which delivery `takeDelivery` returns, not what running it
// does.
void handler(void*, io_iterator_t) {}

// Builds a registration that matches on product ID alone and starts with nothing in its iterator;
// the keys present are passed to `add` separately.
Registration registration(NotificationPort* port, bool terminate, UInt16 product) {
  MatchingDictionary criteria(kIOUSBDeviceClassName);
  criteria.setNumber(kUSBProductID, product);
  return Registration{terminate, criteria, handler, nullptr, port, {}, false};
}

// Services 100 + product: a service's key says which product it is.
bool matches(const MatchingDictionary& criteria, ServiceKey service) {
  // Service 102 is product 2, so it meets `registration(port, kind, 2)` and no other product's
  // criteria.
  return criteria.matchesUSBDevice(0x1234, static_cast<UInt16>(service - 100));
}

// Stops at key 0, which `next` gives for an empty iterator, so 0 cannot be a service key. An
// iterator the table does not know has no value, and `value()` throws. Reaching the end is also
// what makes a later event due for delivery.
std::vector<ServiceKey> drain(Registrations& table, io_iterator_t iterator) {
  std::vector<ServiceKey> services;
  while (const ServiceKey service = table.next(iterator).value()) services.push_back(service);
  return services;
}

class RegistrationTable : public ::testing::Test {
 protected:
  void SetUp() override { port_.runLoop = std::this_thread::get_id(); }
  NotificationPort port_;
  Registrations table_;
};

TEST_F(RegistrationTable, EventsReachOnlyRegistrationsOfTheirKindAndCriteria) {
  // `add` keeps the keys it is given without checking them against the criteria; choosing them is
  // the caller's part. Hence 103 is expected in the drain below.
  table_.add(1, registration(&port_, false, 1), {101, 103});  // 103 is not its product
  table_.add(2, registration(&port_, true, 1), {101});        // terminate: starts empty
  table_.add(3, registration(&port_, false, 2), {});
  // 102 reaches only registration 3: the first wants product 1, and the second wants departures.
  table_.notify(false, 102, 1, matches);
  table_.notify(true, 101, 2, matches);
  EXPECT_EQ(drain(table_, 1), (std::vector<ServiceKey>{101, 103}));
  EXPECT_EQ(drain(table_, 2), (std::vector<ServiceKey>{101}));
  EXPECT_EQ(drain(table_, 3), (std::vector<ServiceKey>{102}));
  EXPECT_FALSE(table_.next(9).has_value());  // not a registration
}

TEST_F(RegistrationTable, AHandlerIsDueOnceAfterEachDrain) {
  table_.add(1, registration(&port_, false, 1), {101});
  // The event joins the iterator, but no call is due because the handler has not been armed by a
  // drain.
  table_.notify(false, 101, 1, matches);
  EXPECT_FALSE(table_.takeDelivery()) << "not drained yet";
  drain(table_, 1);
  EXPECT_FALSE(table_.takeDelivery()) << "drained, nothing new";
  // Two events after one drain make a single delivery, and the handler is expected to take both
  // from the iterator.
  table_.notify(false, 101, 2, matches);
  table_.notify(false, 101, 3, matches);
  const auto delivery = table_.takeDelivery();
  ASSERT_TRUE(delivery);
  EXPECT_EQ(delivery->iterator, 1u);
  EXPECT_FALSE(table_.takeDelivery()) << "one call until the next drain";
  drain(table_, 1);
  table_.notify(false, 101, 4, matches);
  // Drops the due call and disarms the registration, so the event just queued does not bring it
  // back.
  table_.disarmDue();
  EXPECT_FALSE(table_.takeDelivery()) << "a dropped delivery waits for a drain";
}

TEST_F(RegistrationTable, AForgottenPortIsNoLongerServed) {
  table_.add(1, registration(&port_, false, 1), {});
  drain(table_, 1);
  table_.notify(false, 101, 1, matches);
  // Without this the registration would be due, as it was drained and then given an event.
  table_.forgetPort(&port_);
  EXPECT_FALSE(table_.takeDelivery());
  EXPECT_EQ(drain(table_, 1), (std::vector<ServiceKey>{101})) << "the iterator still yields";
}

TEST_F(RegistrationTable, AReleasedRegistrationGivesBackWhatItHeld) {
  table_.add(1, registration(&port_, false, 1), {101});
  table_.add(2, registration(&port_, false, 2), {102});
  EXPECT_TRUE(table_.holds(101));
  EXPECT_EQ(table_.release(1), (std::vector<ServiceKey>{101}));
  EXPECT_FALSE(table_.holds(101));
  EXPECT_TRUE(table_.holds(102));
  EXPECT_FALSE(table_.contains(1));
  EXPECT_EQ(table_.size(), 1u);
  // An unknown iterator gives an empty list, the same as a registration that held nothing.
  EXPECT_TRUE(table_.release(1).empty());
}

}  // namespace
