// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "loader/board_watch.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>

#include "common/board_models.h"
#include "loader/loader_options.h"
#include "loader/raw_board.h"
#include "loader/vendor_id.h"
#include "loader/verbose_report.h"

namespace loader {

// Watches for raw boards on USB and passes their arrivals and departures to handlers. loaderMain()
// sets up the notification port, registers both notifications for each raw model, handles the
// boards already attached and then enters the run loop, which delivers the later ones. devProgged
// and rawBoardTally are reset before the first registration, because handlers run during it; they
// then decide whether waiting makes sense and whether a departure ends the program.
host::NotificationPort* gNotifyPort = nullptr;

// Each row of the model list gets its own pair of iterators and two callbacks that forward to the
// shared handlers. The parameters must match the rows of board_models.def, so a new column there
// has to be added here and in the table below.
#define ORM_RAW_MODEL(Name, name, rawID, programmedID, dioBytes, counterBlocks, loaderOrder, \
                      image)                                                                 \
  io_iterator_t g##Name##AddedIter = 0;                                                      \
  io_iterator_t g##Name##RemovedIter = 0;                                                    \
  void name##Added(void* refCon, io_iterator_t iterator) {                                   \
    rawAdded(refCon, iterator);                                                              \
  }                                                                                          \
  void name##Removed(void* refCon, io_iterator_t iterator) {                                 \
    rawRemoved(refCon, iterator);                                                            \
  }
#include "common/board_models.def"

void rawRemoved(void* /*refCon*/, io_iterator_t iterator) {
  // The iterator is walked to its end because an emptied iterator is what arms the next
  // notification; each object taken from it must be released.
  while (const io_object_t departed = host::iteratorNext(iterator)) {
    host::objectRelease(departed);
  }
  // This leaves the process from inside the handler, so neither the rest of loaderMain() nor
  // endWatch() runs.
  if (devProgged && !options().keepWatching) std::exit(0);
}

namespace {

// Ties a model's product ID to its callbacks and iterators, so that one loop can register all
// models alike. The iterators are held by address, which lets the table be constant while their
// values change.
struct RawModelWatch {
  UInt16 rawProductID;
  unsigned loaderOrder;
  IOServiceMatchingCallback added;
  IOServiceMatchingCallback removed;
  io_iterator_t* addedIter;
  io_iterator_t* removedIter;
};

// In registration order.
constexpr auto kWatches = [] {
  std::array watches{
#define ORM_RAW_MODEL(Name, name, rawID, programmedID, dioBytes, counterBlocks, loaderOrder, \
                      image)                                                                 \
  RawModelWatch{rawID,         loaderOrder,         name##Added,                             \
                name##Removed, &g##Name##AddedIter, &g##Name##RemovedIter},
#include "common/board_models.def"
  };
  // Sorted at compile time, so the order of registration follows loaderOrder and not the order of
  // the rows.
  std::ranges::sort(watches, {}, &RawModelWatch::loaderOrder);
  return watches;
}();
static_assert(kWatches.size() == models::kRawModelCount);

// Every message leaves in one write.
void say(const std::string& message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fflush(stderr);
}

// Registers the model's two notifications for the criteria as they are now,
// then handles its boards already attached (and arms later deliveries). A
// refused registration ends the loader: its boards would arrive, or leave,
// unseen.
void watchModel(const RawModelWatch& model, const host::MatchingDictionary& dictionary) {
  for (const auto& [type, handler, iterator] :
       {std::tuple{host::kIOFirstMatchNotification, model.added, model.addedIter},
        std::tuple{host::kIOTerminatedNotification, model.removed, model.removedIter}}) {
    // A registration that reports success but leaves no iterator counts as refused too, since
    // there would be nothing to drain and so nothing to arm.
    if (host::addMatchingNotification(gNotifyPort, type, dictionary, handler, nullptr, iterator) !=
            host::kIOReturnSuccess ||
        *iterator == 0) {
      const models::ModelRow* row = models::findRaw(model.rawProductID);
      const std::string name = row != nullptr ? std::string(row->name) : "raw";
      say("OrmelLoader: the host refused to watch for " + name +
          " boards: they could not be seen\n");
      std::exit(kExitNoNotificationPort);
    }
  }
  // Called directly and not from the run loop, so the boards already attached have been through
  // the handler before loaderMain() looks at the tally.
  model.added(nullptr, *model.addedIter);
  model.removed(nullptr, *model.removedIter);
}

// After the run loop has returned: gives back what the watch held.
void endWatch() {
  // The iterators are released before the port that serves them is destroyed. Clearing each one
  // and the port makes a second call do nothing.
  for (const RawModelWatch& model : kWatches) {
    for (io_iterator_t* iterator : {model.addedIter, model.removedIter}) {
      if (*iterator != 0) host::objectRelease(*iterator);
      *iterator = 0;
    }
  }
  if (gNotifyPort != nullptr) host::notificationPortDestroy(gNotifyPort);
  gNotifyPort = nullptr;
}

}  // namespace

// The steps depend on each other: the master port is needed to make the notification port, whose
// source must be in the run loop before that runs. A failed step exits the process with an exit
// code, so the function itself returns only 0.
int loaderMain() {
  host::MasterPort ioPort = 0;
  const host::IOReturn retVal = host::masterPort(&ioPort);
  devProgged = false;
  rawBoardTally = {};
  if (retVal != host::kIOReturnSuccess || ioPort == 0) {
    std::printf("Could not create port.\n");
    std::exit(kExitNoPort);
  }

  auto dictionary = host::serviceMatching(host::kIOUSBDeviceClassName);
  if (!dictionary) {
    std::printf("Could not create Dictionary");
    std::exit(kExitNoDictionary);
  }
  const SInt32 usbVendor = kMakerVendorID;
  dictionary->setNumber(host::kUSBVendorID, usbVendor);

  gNotifyPort = host::notificationPortCreate(ioPort);
  if (gNotifyPort == nullptr) {
    // Nothing could be registered: the run loop would return at once.
    std::fputs("OrmelLoader: cannot make the notification port: no board can be watched\n", stderr);
    std::exit(kExitNoNotificationPort);
  }
  host::RunLoopSource* runLoopSource = host::notificationPortGetRunLoopSource(gNotifyPort);
  host::runLoopAddSource(runLoopSource);

  for (const RawModelWatch& model : kWatches) {
    const SInt32 usbDevID = model.rawProductID;
    // One dictionary serves all models: the vendor stays, and the product ID is overwritten before
    // each registration.
    dictionary->setNumber(host::kUSBProductID, usbDevID);
    report::watching(kMakerVendorID, model.rawProductID);
    watchModel(model, *dictionary);
  }
  dictionary.reset();

  host::releaseMasterPort(ioPort);
  ioPort = 0;

  // Boards were attached and none can be programmed: waiting would be
  // waiting for nothing (a download's departure never comes).
  if (!devProgged && !options().keepWatching && rawBoardTally.seen > 0 &&
      rawBoardTally.withoutFirmware == rawBoardTally.seen) {
    // Reached only when no seen board has usable firmware: 3 seen and 3 without firmware ends
    // here, while 3 seen and 2 without goes on to the run loop.
    say(rawBoardTally.seen == 1
            ? std::string("OrmelLoader: nothing to do: no usable firmware for the raw board "
                          "attached\n")
            : "OrmelLoader: nothing to do: no usable firmware for any of the " +
                  std::to_string(rawBoardTally.seen) + " raw boards attached\n");
    std::exit(kExitNoFirmware);
  }

  host::runLoopRun();
  endWatch();
  return 0;
}

}  // namespace loader
