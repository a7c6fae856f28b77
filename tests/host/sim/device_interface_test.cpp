// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Device interfaces of simulated boards: identity, open/close, configuration,
// control transfers, the request log and injected faults.
#include "tests/host/sim/sim_test_support.h"

namespace {

using namespace simtest;

// A board with a device interface on it, given back at the end.
class DeviceInterfaceTest : public SimBusTest {
 protected:
  // The handle count is taken before the fixture makes its interface, so TearDown can expect the
  // same number again once all interfaces are released.
  void SetUp() override {
    SimBusTest::SetUp();
    handlesBefore_ = bus().liveHandles();
    // The last two arguments are the bus number and the device address, which the identity test
    // reads back as 2 and 17.
    board_ = bus().plugProgrammed(kVendor, 0x8030, 2, 17);
    device_ = interfaceFor(board_);
    ASSERT_NE(device_, nullptr);
  }
  // Releases the interfaces still listed, then checks that no handle was left behind. A test that
  // releases an interface itself must also take it off the list, or it would be released twice.
  void TearDown() override {
    for (auto* device : devices_) host::deviceRelease(device);
    EXPECT_EQ(bus().liveHandles(), handlesBefore_);
  }
  // A new device interface on the board (through its service object).
  host::DeviceInterface* interfaceFor(sim::BoardId board) {
    host::MasterPort master = 0;
    host::masterPort(&master);
    auto* port = host::notificationPortCreate(master);
    io_iterator_t it = 0;
    host::addMatchingNotification(port, host::kIOFirstMatchNotification,
                                  matching(bus().vendorID(board), bus().productID(board)), nullptr,
                                  nullptr, &it);
    host::DeviceInterface* device = nullptr;
    // The iterator may yield other boards with the same vendor and product, so the entry ID picks
    // the right one. The loop ends when iteratorNext gives 0, and each service is released whether
    // it matched or not.
    while (io_object_t service = host::iteratorNext(it)) {
      std::uint64_t id = 0;
      host::registryEntryID(service, &id);
      // The service object is released just after this, so the device interface has to work
      // without it.
      if (id == bus().entryID(board)) device = deviceFor(service);
      host::objectRelease(service);
    }
    // Everything made for the search is given back here; the device interface is all that stays
    // for the caller to use and for TearDown to release.
    host::objectRelease(it);
    host::notificationPortDestroy(port);
    host::releaseMasterPort(master);
    // A failed plug-in or query gives null, which is returned to the caller but kept off the list,
    // so TearDown has only real interfaces to release.
    if (device != nullptr) devices_.push_back(device);
    return device;
  }

  // Live handles before the test made any; TearDown compares against it.
  std::size_t handlesBefore_ = 0;
  sim::BoardId board_ = 0;
  host::DeviceInterface* device_ = nullptr;
  // Interfaces still to be released, in the order they were made, so the last entry belongs to the
  // latest interfaceFor call.
  std::vector<host::DeviceInterface*> devices_;
};

TEST_F(DeviceInterfaceTest, ReportsIdentityAndConfiguration) {
  UInt16 vendor = 0, product = 0, address = 0;
  UInt8 busNumber = 0, configurations = 0;
  // The identity calls and the descriptor call work on an interface that was never opened; setting
  // the configuration below is what needs an open device.
  EXPECT_EQ(host::getDeviceVendor(device_, &vendor), host::kIOReturnSuccess);
  EXPECT_EQ(host::getDeviceProduct(device_, &product), host::kIOReturnSuccess);
  EXPECT_EQ(host::getDeviceAddress(device_, &address), host::kIOReturnSuccess);
  EXPECT_EQ(host::getDeviceBusNumber(device_, &busNumber), host::kIOReturnSuccess);
  EXPECT_EQ(host::getNumberOfConfigurations(device_, &configurations), host::kIOReturnSuccess);
  EXPECT_EQ(vendor, kVendor);
  EXPECT_EQ(product, 0x8030);
  EXPECT_EQ(address, 17);
  EXPECT_EQ(busNumber, 2);
  EXPECT_EQ(configurations, 1);

  const host::ConfigurationDescriptor* descriptor = nullptr;
  ASSERT_EQ(host::getConfigurationDescriptorPtr(device_, 0, &descriptor), host::kIOReturnSuccess);
  EXPECT_EQ(descriptor->bConfigurationValue, 1);
  // Descriptors are asked for by index, from 0, so index 1 is past the single configuration.
  // setConfiguration instead takes the bConfigurationValue, which is 1 for that same
  // configuration.
  EXPECT_EQ(host::getConfigurationDescriptorPtr(device_, 1, &descriptor),
            host::kIOReturnBadArgument);
  EXPECT_EQ(host::setConfiguration(device_, 1), host::kIOReturnNotOpen);
  ASSERT_EQ(host::deviceOpen(device_), host::kIOReturnSuccess);
  EXPECT_EQ(host::setConfiguration(device_, 1), host::kIOReturnSuccess);
}

TEST_F(DeviceInterfaceTest, OpenIsExclusiveUntilClosedOrReleased) {
  // A second interface on the same board. Open state is tracked for each interface, but only one
  // of them may hold the board at a time.
  host::DeviceInterface* other = interfaceFor(board_);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(host::deviceOpen(device_), host::kIOReturnSuccess);
  EXPECT_EQ(bus().openCount(board_), 1);
  EXPECT_EQ(host::deviceOpen(other), host::kIOReturnExclusiveAccess);
  // The refused open left nothing to close on this interface, and the failed close doesn't take
  // the board from its holder: device_ can still close successfully on the next line.
  EXPECT_EQ(host::deviceClose(other), host::kIOReturnNotOpen);
  EXPECT_EQ(host::deviceClose(device_), host::kIOReturnSuccess);
  EXPECT_EQ(bus().openCount(board_), 0);
  ASSERT_EQ(host::deviceOpen(other), host::kIOReturnSuccess);
  host::deviceRelease(other);  // released while open: the board is free again
  // The interface just released was the last one added, so this removes it from the list before
  // TearDown would release it again.
  devices_.pop_back();
  EXPECT_EQ(bus().openCount(board_), 0);
  EXPECT_EQ(host::deviceOpen(device_), host::kIOReturnSuccess);
}

TEST_F(DeviceInterfaceTest, OpenFaults) {
  // The two faults are set in separate edits, and both hold: an edit changes only the fields it
  // touches.
  bus().editFaults(board_, [&](sim::BoardFaults& f) { f.exclusiveRefusals = 2; });
  bus().editFaults(board_,
                   [&](sim::BoardFaults& f) { f.openStatus = host::kIOReturnNotPrivileged; });
  // The counted refusals come first and are used up one by each open. Only the third attempt gets
  // to openStatus.
  EXPECT_EQ(host::deviceOpen(device_), host::kIOReturnExclusiveAccess);
  EXPECT_EQ(host::deviceOpen(device_), host::kIOReturnExclusiveAccess);
  EXPECT_EQ(host::deviceOpen(device_), host::kIOReturnNotPrivileged);
  // Unlike the counted refusals, openStatus stays in force until it is set back.
  bus().editFaults(board_, [&](sim::BoardFaults& f) { f.openStatus = host::kIOReturnSuccess; });
  EXPECT_EQ(host::deviceOpen(device_), host::kIOReturnSuccess);
}

TEST_F(DeviceInterfaceTest, RequestReachesModelAndIsLoggedWithoutOpen) {
  std::vector<std::uint8_t> latches{0x12, 0x34};
  // A value no call here would report, so the 2 below must have been written by the request.
  UInt32 done = 99;
  EXPECT_EQ(request(device_, 0x40, 0x10, 0, 0, latches, &done), host::kIOReturnSuccess);
  EXPECT_EQ(done, 2u);
  // Two latch bytes come first, then the mask that makes bytes 0 and 1 outputs. The zeros replace
  // the latches 0x12 and 0x34 written above, which is why the read below gives zeros.
  std::vector<std::uint8_t> config{0x00, 0x00, 0x03};  // both bytes outputs
  EXPECT_EQ(request(device_, 0x40, 0x12, 0, 0, config), host::kIOReturnSuccess);
  // Filled with a pattern the board won't return, so the zeros compared below can't be left over
  // from the buffer.
  std::vector<std::uint8_t> levels(2, 0xEE);
  EXPECT_EQ(request(device_, 0xC0, 0x11, 0, 0, levels, &done), host::kIOReturnSuccess);
  EXPECT_EQ(levels, (std::vector<std::uint8_t>{0x00, 0x00}));
  // This board has two digital bytes and a read must ask for exactly that many. One byte stalls,
  // and the transferred length is set to 0 rather than left at 2.
  std::vector<std::uint8_t> tooShort(1);
  EXPECT_EQ(request(device_, 0xC0, 0x11, 0, 0, tooShort, &done), host::kIOUSBPipeStalled);
  EXPECT_EQ(done, 0u);

  const auto& log = bus().requests(board_);
  // The stalled request is logged along with the three that succeeded.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].setup.bRequest, 0x10);
  EXPECT_EQ(log[0].data, latches);
  EXPECT_EQ(log[2].setup.bmRequestType, 0xC0);
  // For a read, the log holds the bytes the board returned, not what was in the buffer before.
  EXPECT_EQ(log[2].data, levels);
  EXPECT_EQ(log[3].status, host::kIOUSBPipeStalled);
  bus().clearRequests(board_);
  EXPECT_TRUE(bus().requests(board_).empty());
}

TEST_F(DeviceInterfaceTest, InjectedRequestFailureNeverReachesModel) {
  bus().editFaults(board_, [&](sim::BoardFaults& f) {
    // The number is the position of the request, counted from 1: the first one goes through and
    // the second fails with this status.
    f.requestFailures = {{2, host::kIOReturnNotResponding}};
  });
  std::vector<std::uint8_t> first{0x01, 0x02};
  std::vector<std::uint8_t> second{0xA5, 0x5A};
  EXPECT_EQ(request(device_, 0x40, 0x10, 0, 0, first), host::kIOReturnSuccess);
  EXPECT_EQ(request(device_, 0x40, 0x10, 0, 0, second), host::kIOReturnNotResponding);
  // Looks at the latches inside the model, since a read request would itself go through the fault
  // and log machinery. The bytes are copied into a vector so that they can be used after the
  // callback ends.
  const auto latches = bus().withModel<boards::ProgrammedBoard>(board_, [](auto& board) {
    const auto held = board.dio().latches();
    return std::vector<std::uint8_t>(held.begin(), held.end());
  });
  EXPECT_EQ(latches, first);
  // The failed request is in the log with its injected status, although the model never saw it.
  ASSERT_EQ(bus().requests(board_).size(), 2u);
  EXPECT_EQ(bus().requests(board_)[1].status, host::kIOReturnNotResponding);
}

TEST_F(DeviceInterfaceTest, EveryOperationOnADepartedBoardSaysNoDevice) {
  ASSERT_EQ(host::deviceOpen(device_), host::kIOReturnSuccess);
  // The board goes while it is open, so the calls below meet an interface that was valid and held
  // the device a moment ago.
  bus().unplug(board_);
  UInt16 word = 0;
  UInt8 byte = 0;
  const host::ConfigurationDescriptor* descriptor = nullptr;
  std::vector<std::uint8_t> data(2);
  // The calls run here, in the order written, because a braced list is evaluated from left to
  // right. The loop below only compares the statuses they gave.
  const std::vector<std::pair<const char*, host::IOReturn>> results{
      {"open", host::deviceOpen(device_)},
      {"close", host::deviceClose(device_)},
      {"vendor", host::getDeviceVendor(device_, &word)},
      {"product", host::getDeviceProduct(device_, &word)},
      {"address", host::getDeviceAddress(device_, &word)},
      {"bus", host::getDeviceBusNumber(device_, &byte)},
      {"configurations", host::getNumberOfConfigurations(device_, &byte)},
      {"descriptor", host::getConfigurationDescriptorPtr(device_, 0, &descriptor)},
      {"set configuration", host::setConfiguration(device_, 1)},
      {"request", request(device_, 0xC0, 0x11, 0, 0, data)},
  };
  for (const auto& [op, status] : results) {
    SCOPED_TRACE(op);
    EXPECT_EQ(status, host::kIOReturnNoDevice);
  }
  // A request to a departed board isn't logged, unlike one that fails by an injected fault.
  EXPECT_TRUE(bus().requests(board_).empty());
  // The close above was refused, yet the count is 0: unplugging ends the open by itself.
  EXPECT_EQ(bus().openCount(board_), 0);
}

TEST_F(DeviceInterfaceTest, ConfigurationFaults) {
  bus().editFaults(board_, [](sim::BoardFaults& faults) {
    // Having no configurations is reported as a successful answer of 0, not as an error, so a
    // caller has to check the number as well as the status.
    faults.numConfigurations = 0;
    faults.configDescriptorStatus = host::kIOReturnNoMemory;
    faults.setConfigurationStatus = host::kIOReturnBusy;
  });
  UInt8 count = 9;
  EXPECT_EQ(host::getNumberOfConfigurations(device_, &count), host::kIOReturnSuccess);
  EXPECT_EQ(count, 0);
  const host::ConfigurationDescriptor* descriptor = nullptr;
  EXPECT_EQ(host::getConfigurationDescriptorPtr(device_, 0, &descriptor), host::kIOReturnNoMemory);
  // Opening comes first because setConfiguration on a closed device would say not open and hide
  // the injected busy status.
  ASSERT_EQ(host::deviceOpen(device_), host::kIOReturnSuccess);
  EXPECT_EQ(host::setConfiguration(device_, 1), host::kIOReturnBusy);
}

TEST_F(DeviceInterfaceTest, DescriptorCallCanSucceedWithoutADescriptor) {
  const host::ConfigurationDescriptor* descriptor = nullptr;
  // This first call leaves a real pointer in the variable, so the null found at the end must have
  // been stored by the second call. Success alone therefore doesn't mean there is a descriptor.
  ASSERT_EQ(host::getConfigurationDescriptorPtr(device_, 0, &descriptor), host::kIOReturnSuccess);
  ASSERT_NE(descriptor, nullptr);
  bus().editFaults(board_, [&](sim::BoardFaults& f) { f.configDescriptorMissing = true; });
  EXPECT_EQ(host::getConfigurationDescriptorPtr(device_, 0, &descriptor), host::kIOReturnSuccess);
  EXPECT_EQ(descriptor, nullptr);
}

TEST_F(DeviceInterfaceTest, PlugInFaults) {
  // Getting an interface takes two stages, the plug-in and then the query on it. Each pass makes
  // one fail and clears the other, so the null result comes from a single cause.
  for (const bool plugInFails : {true, false}) {
    SCOPED_TRACE(plugInFails ? "plug-in" : "query");
    bus().editFaults(board_, [&](sim::BoardFaults& f) { f.plugInFails = plugInFails; });
    bus().editFaults(board_, [&](sim::BoardFaults& f) { f.queryInterfaceFails = !plugInFails; });
    // Nothing is added to the list here, so any handle left over from a failed attempt would show
    // in TearDown's count.
    EXPECT_EQ(interfaceFor(board_), nullptr);
  }
}

}  // namespace
