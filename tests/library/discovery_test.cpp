// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// Discovery: product order, several boards of one model, the 31-board limit,
// the start-up failures, the duplicate test, and departures.
#include <string>
#include <string_view>
#include <vector>

#include "board_fixture.h"

namespace ormlink_test {
namespace {

using DiscoveryTest = BoardTest;

std::vector<UInt16> tableProducts() {
  std::vector<UInt16> products;
  for (SInt8 i = 0; i < static_cast<SInt8>(gNumDevices); ++i) products.push_back(productAt(i));
  return products;
}

TEST_F(DiscoveryTest, RecordsBoardsInProductOrderNotPlugOrder) {
  for (UInt16 id :
       {kFennow, kQuelin, kBrodny, kMirsk, kDossel, kZephal, kVarnick, kTavro, kStrell, kPelvor}) {
    plug(id);
  }
  EXPECT_EQ(queryDevices(), 10);
  EXPECT_EQ(gNumDevices, 10);
  EXPECT_EQ(tableProducts(), (std::vector<UInt16>{kTavro, kMirsk, kQuelin, kZephal, kBrodny,
                                                  kPelvor, kStrell, kVarnick, kDossel, kFennow}));
}

TEST_F(DiscoveryTest, RecordsEveryBoardOfOneModelInHostOrder) {
  const sim::BoardId first = plug(kTavro);
  plug(kQuelin);
  const sim::BoardId second = plug(kTavro);
  const sim::BoardId third = plug(kTavro);
  ASSERT_EQ(queryDevices(), 4);
  EXPECT_EQ(tableProducts(), (std::vector<UInt16>{kTavro, kTavro, kTavro, kQuelin}));

  // Each Tavro entry addresses its own board.
  const std::vector<sim::BoardId> tavros{first, second, third};
  for (SInt8 index = 0; index < 3; ++index) {
    SCOPED_TRACE(index);
    UInt8 image[4] = {};
    ASSERT_EQ(DIO_ReadAll(index, image), 0);
    for (sim::BoardId board : tavros) {
      EXPECT_EQ(requests(board).size(), board == tavros[static_cast<std::size_t>(index)] ? 1U : 0U);
      bus().clearRequests(board);
    }
  }
}

TEST_F(DiscoveryTest, RecordsAtMost31Boards) {
  for (int i = 0; i < 20; ++i) plug(kTavro);
  for (int i = 0; i < 13; ++i) plug(kQuelin);
  EXPECT_EQ(queryDevices(), 31);
  EXPECT_EQ(gNumDevices, 31);
  EXPECT_EQ(productAt(30), kQuelin);
  EXPECT_EQ(queryDeviceInfo(31, nullptr, 0, nullptr, nullptr, nullptr), ORM_BAD_DEVICE_INDEX);
}

TEST_F(DiscoveryTest, StartUpFailuresLeaveAnEmptyTable) {
  struct Case {
    const char* name;
    void (*inject)(sim::BusFaults&);
    SInt8 expected;
  };
  const Case cases[] = {
      {"master port refused", [](sim::BusFaults& f) { f.masterPortStatus = host::kIOReturnError; },
       ORM_NO_MASTER_PORT},
      {"null master port", [](sim::BusFaults& f) { f.masterPortNull = true; }, ORM_NO_MASTER_PORT},
      {"no dictionary", [](sim::BusFaults& f) { f.noDictionary = true; }, ORM_NO_DICTIONARY},
  };
  plug(kTavro);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bus().editFaults([](sim::BusFaults& f) { f = {}; });
    ASSERT_EQ(queryDevices(), 1);
    bus().editFaults(c.inject);
    EXPECT_EQ(queryDevices(), c.expected);
    EXPECT_EQ(gNumDevices, 0);
    EXPECT_EQ(queryDeviceInfo(0, nullptr, 0, nullptr, nullptr, nullptr), ORM_BAD_DEVICE_INDEX);
  }
}

TEST_F(DiscoveryTest, SameAddressOnAnotherBusIsAnotherBoard) {
  plug(kTavro, 1, 5);
  plug(kTavro, 2, 5);
  plug(kQuelin, 3, 5);
  EXPECT_EQ(queryDevices(), 3);
}

TEST_F(DiscoveryTest, BoardThatCannotBeOpenedIsPassedOver) {
  const sim::BoardId broken = plug(kTavro);
  bus().editFaults(broken, [&](sim::BoardFaults& f) { f.plugInFails = true; });
  plug(kTavro);
  plug(kQuelin);
  EXPECT_EQ(queryDevices(), 2);
  EXPECT_EQ(tableProducts(), (std::vector<UInt16>{kTavro, kQuelin}));
}

// What one discovery holds is given back by the next, also when it finds
// fewer boards.
TEST_F(DiscoveryTest, RepeatedDiscoveryHoldsNoMoreHostObjects) {
  const std::size_t withoutBoards = bus().liveHandles();
  const std::vector<sim::BoardId> boards{plug(kTavro), plug(kTavro), plug(kZephal)};
  ASSERT_EQ(queryDevices(), 3);
  const std::size_t withBoards = bus().liveHandles();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(queryDevices(), 3);
  EXPECT_EQ(bus().liveHandles(), withBoards);

  for (sim::BoardId board : boards) bus().unplug(board);
  ASSERT_EQ(queryDevices(), 0);
  EXPECT_EQ(bus().liveHandles(), withoutBoards);
}

// A board that leaves after it was taken from a registration but before its
// departure can be reported is not recorded; discovery goes on.
TEST_F(DiscoveryTest, BoardLeavingWhileRecordedIsNotRecorded) {
  for (int leaving = 0; leaving < 2; ++leaving) {
    SCOPED_TRACE(leaving == 0 ? "first Tavro" : "second Tavro");
    bus().reset();
    const std::vector<sim::BoardId> tavros{plug(kTavro), plug(kTavro)};
    plug(kQuelin);
    int terminateRegistrations = 0;
    bus().editFaults([&](sim::BusFaults& f) {
      f.failRegistration = [&](const char* type, const host::MatchingDictionary&) {
        if (std::string_view(type) == host::kIOTerminatedNotification &&
            terminateRegistrations++ == leaving) {
          bus().unplug(tavros[static_cast<std::size_t>(leaving)]);
        }
        return false;
      };
    });
    EXPECT_EQ(queryDevices(), 2);
    EXPECT_EQ(tableProducts(), (std::vector<UInt16>{kTavro, kQuelin}));
    UInt8 image[4] = {};
    EXPECT_EQ(DIO_ReadAll(0, image), 0);
    EXPECT_EQ(DIO_ReadAll(1, image), 0);
    EXPECT_EQ(requests(tavros[static_cast<std::size_t>(1 - leaving)]).size(), 1U);
  }
}

// Boards that leave each time they are being recorded are retried only a
// bounded number of times over the whole discovery, whichever models they are.
TEST_F(DiscoveryTest, BoardsThatKeepLeavingWhileRecordedCannotStallDiscovery) {
  constexpr int kMirskFlapLimit = 100;
  sim::BoardId tavro = plug(kTavro);
  sim::BoardId mirsk = plug(kMirsk);
  const sim::BoardId quelin = plug(kQuelin);
  int mirskFlaps = 0;
  // The board being recorded leaves and a new one of its model arrives.
  bus().editFaults([&](sim::BusFaults& f) {
    f.failRegistration = [&](const char* type, const host::MatchingDictionary& dict) {
      if (std::string_view(type) != host::kIOTerminatedNotification) return false;
      if (dict.number(host::kUSBProductID) == kTavro) {
        bus().unplug(tavro);
        tavro = plug(kTavro);
      } else if (dict.number(host::kUSBProductID) == kMirsk && mirskFlaps < kMirskFlapLimit) {
        ++mirskFlaps;
        bus().unplug(mirsk);
        mirsk = plug(kMirsk);
      }
      return false;
    };
  });
  EXPECT_EQ(queryDevices(), 1);
  EXPECT_LT(mirskFlaps, kMirskFlapLimit);
  UInt8 image[4] = {};
  EXPECT_EQ(DIO_ReadAll(0, image), 0);
  EXPECT_EQ(requests(quelin).size(), 1U);
}

// A host that cannot be asked is not a bus without boards: no notification
// port, a first-match registration refused for any product (the first, or
// one after boards were already found), or a found board's terminate
// registration refused (its departure could never be seen) gives
// ORM_HOST_FAILED and an empty table, never 0, a partial count or a board
// passed over as if it had left.
TEST_F(DiscoveryTest, HostThatCannotBeAskedIsReportedNotTakenForNoBoards) {
  struct Case {
    const char* name;
    void (*inject)(sim::BusFaults&);
    bool needsBoards;  // the registration refused is made only for a board found
  };
  const Case cases[] = {
      {"no notification port", [](sim::BusFaults& f) { f.notificationPortNull = true; }, false},
      {"first product's search refused",
       [](sim::BusFaults& f) {
         f.failRegistration = [](const char* type, const host::MatchingDictionary& dict) {
           return std::string_view(type) == host::kIOFirstMatchNotification &&
                  dict.number(host::kUSBProductID) == kTavro;
         };
       },
       false},
      {"a later product's search refused",
       [](sim::BusFaults& f) {
         f.failRegistration = [](const char* type, const host::MatchingDictionary& dict) {
           return std::string_view(type) == host::kIOFirstMatchNotification &&
                  dict.number(host::kUSBProductID) == kMirsk;
         };
       },
       false},
      {"the first board's departure registration refused",
       [](sim::BusFaults& f) {
         f.failRegistration = [](const char* type, const host::MatchingDictionary& dict) {
           return std::string_view(type) == host::kIOTerminatedNotification &&
                  dict.number(host::kUSBProductID) == kTavro;
         };
       },
       true},
      {"a later board's departure registration refused",
       [](sim::BusFaults& f) {
         f.failRegistration = [](const char* type, const host::MatchingDictionary& dict) {
           return std::string_view(type) == host::kIOTerminatedNotification &&
                  dict.number(host::kUSBProductID) == kMirsk;
         };
       },
       true},
  };
  for (const bool boardsAttached : {false, true}) {
    for (const Case& c : cases) {
      if (c.needsBoards && !boardsAttached) continue;
      SCOPED_TRACE(std::string(c.name) + (boardsAttached ? ", boards attached" : ", no board"));
      bus().reset();
      if (boardsAttached) {
        plug(kTavro);
        plug(kMirsk);
      }
      ASSERT_EQ(queryDevices(), boardsAttached ? 2 : 0);
      bus().editFaults(c.inject);
      EXPECT_EQ(queryDevices(), ORM_HOST_FAILED);
      EXPECT_EQ(gNumDevices, 0);
      EXPECT_EQ(queryDeviceInfo(0, nullptr, 0, nullptr, nullptr, nullptr), ORM_BAD_DEVICE_INDEX);
      // Once the host answers again, so does discovery.
      bus().editFaults([](sim::BusFaults& f) { f = {}; });
      EXPECT_EQ(queryDevices(), boardsAttached ? 2 : 0);
    }
  }
}

// A departure is seen by the next call that polls the entry; the entry keeps
// its index and only the departed board's own entry changes.
TEST_F(DiscoveryTest, DepartureMarksOnlyTheBoardsOwnEntry) {
  const sim::BoardId first = plug(kTavro);
  const sim::BoardId second = plug(kTavro);
  plug(kBrodny);
  ASSERT_EQ(queryDevices(), 3);

  bus().unplug(first);
  UInt16 count = 0;
  EXPECT_EQ(CTR_8254Read(1, 0, 0, &count), 0);  // polls the second Tavro's entry
  EXPECT_EQ(CTR_8254Read(0, 0, 0, &count), ORM_NOT_CONNECTED);
  EXPECT_EQ(gNumDevices, 3);

  UInt16 productID = 0xBEEF;
  EXPECT_EQ(queryDeviceInfo(0, &productID, 0, nullptr, nullptr, nullptr), ORM_NOT_CONNECTED);
  EXPECT_EQ(productID, 0xBEEF);
  EXPECT_EQ(productAt(1), kTavro);
  EXPECT_EQ(productAt(2), kBrodny);
  EXPECT_EQ(CTR_8254Read(1, 0, 0, &count), 0);
  EXPECT_EQ(requests(second).size(), 2U);

  // The next discovery rebuilds the table without the departed board.
  EXPECT_EQ(queryDevices(), 2);
  EXPECT_EQ(tableProducts(), (std::vector<UInt16>{kTavro, kBrodny}));
}

// Each entry of a model sees every departure of the model; its poll looks
// through all of them for its own board.
TEST_F(DiscoveryTest, EntryFindsItsOwnDepartureAmongOthers) {
  const sim::BoardId first = plug(kTavro);
  const sim::BoardId second = plug(kTavro);
  ASSERT_EQ(queryDevices(), 2);
  bus().unplug(second);
  bus().unplug(first);
  UInt8 image[4] = {};
  EXPECT_EQ(DIO_ReadAll(0, image), ORM_NOT_CONNECTED);
  EXPECT_EQ(DIO_ReadAll(1, image), ORM_NOT_CONNECTED);
}

TEST_F(DiscoveryTest, DepartureOfAnUnrecordedBoardOfTheModelMarksNothing) {
  for (int i = 0; i < 32; ++i) plug(kQuelin);
  const sim::BoardId unrecorded = plug(kQuelin);
  ASSERT_EQ(queryDevices(), 31);
  bus().unplug(unrecorded);
  UInt8 image[4] = {};
  for (SInt8 index = 0; index < 31; ++index) EXPECT_EQ(DIO_ReadAll(index, image), 0) << index;
}

TEST_F(DiscoveryTest, ReturningBoardIsSeenOnlyByTheNextDiscovery) {
  const sim::BoardId board = plug(kBrodny);
  ASSERT_EQ(queryDevices(), 1);
  bus().unplug(board);
  plug(kBrodny);
  UInt8 image[2] = {};
  EXPECT_EQ(DIO_ReadAll(0, image), ORM_NOT_CONNECTED);
  EXPECT_EQ(queryDevices(), 1);
  EXPECT_EQ(DIO_ReadAll(0, image), 0);
}

}  // namespace
}  // namespace ormlink_test
