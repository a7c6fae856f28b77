/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// Helpers shared by the simulated-bus tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/boards/programmed_board.h"
#include "host/sim/sim_bus.h"
#include "host/usb_host.h"

namespace simtest {

inline constexpr UInt16 kVendor = 0xFFF0;

// Resets the bus for each test.
class SimBusTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::bus().reset(); }
  sim::Bus& bus() { return sim::bus(); }
};

// A matching dictionary for the vendor and, when given, a product.
inline host::MatchingDictionary matching(std::optional<SInt32> vendor,
                                         std::optional<SInt32> product) {
  host::MatchingDictionary dictionary(host::kIOUSBDeviceClassName);
  if (vendor) dictionary.setNumber(host::kUSBVendorID, *vendor);
  if (product) dictionary.setNumber(host::kUSBProductID, *product);
  return dictionary;
}

// Takes every object the iterator still yields, releasing each; returns the
// registry entry IDs in order.
inline std::vector<std::uint64_t> drain(io_iterator_t iterator) {
  std::vector<std::uint64_t> ids;
  while (io_object_t object = host::iteratorNext(iterator)) {
    std::uint64_t id = 0;
    EXPECT_EQ(host::registryEntryID(object, &id), host::kIOReturnSuccess);
    ids.push_back(id);
    EXPECT_EQ(host::objectRelease(object), host::kIOReturnSuccess);
  }
  return ids;
}

// Opens a device interface on a service object; null on failure.
inline host::DeviceInterface* deviceFor(io_service_t service) {
  host::PlugInInterface* plugIn = nullptr;
  SInt32 score = 0;
  if (host::createPlugInInterfaceForService(service, &plugIn, &score) != host::kIOReturnSuccess) {
    return nullptr;
  }
  host::DeviceInterface* device = nullptr;
  host::queryDeviceInterface(plugIn, &device);
  host::destroyPlugInInterface(plugIn);
  return device;
}

// One control transfer.
inline host::IOReturn request(host::DeviceInterface* device, UInt8 type, UInt8 req, UInt16 value,
                              UInt16 index, std::vector<std::uint8_t>& data,
                              UInt32* done = nullptr) {
  host::IOUSBDevRequest r{type,
                          req,
                          value,
                          index,
                          static_cast<UInt16>(data.size()),
                          data.empty() ? nullptr : data.data(),
                          0};
  const host::IOReturn status = host::deviceRequest(device, &r);
  if (done != nullptr) *done = r.wLenDone;
  return status;
}

}  // namespace simtest
