#include "loader/board_watch.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "loader/raw_board.h"
#include "loader/vendor_id.h"
#include "loader/verbose_report.h"

namespace loader {

host::NotificationPort* gNotifyPort = nullptr;

io_iterator_t gTavroAddedIter = 0;
io_iterator_t gMirskAddedIter = 0;
io_iterator_t gQuelinAddedIter = 0;
io_iterator_t gBrodnyAddedIter = 0;
io_iterator_t gZephalAddedIter = 0;

io_iterator_t gTavroRemovedIter = 0;
io_iterator_t gMirskRemovedIter = 0;
io_iterator_t gQuelinRemovedIter = 0;
io_iterator_t gBrodnyRemovedIter = 0;
io_iterator_t gZephalRemovedIter = 0;

void tavroAdded(void* refCon, io_iterator_t iterator) { rawAdded(refCon, iterator); }
void mirskAdded(void* refCon, io_iterator_t iterator) { rawAdded(refCon, iterator); }
void quelinAdded(void* refCon, io_iterator_t iterator) { rawAdded(refCon, iterator); }
void brodnyAdded(void* refCon, io_iterator_t iterator) { rawAdded(refCon, iterator); }
void zephalAdded(void* refCon, io_iterator_t iterator) { rawAdded(refCon, iterator); }

void tavroRemoved(void* refCon, io_iterator_t iterator) { rawRemoved(refCon, iterator); }
void mirskRemoved(void* refCon, io_iterator_t iterator) { rawRemoved(refCon, iterator); }
void quelinRemoved(void* refCon, io_iterator_t iterator) { rawRemoved(refCon, iterator); }
void brodnyRemoved(void* refCon, io_iterator_t iterator) { rawRemoved(refCon, iterator); }
void zephalRemoved(void* refCon, io_iterator_t iterator) { rawRemoved(refCon, iterator); }

void rawRemoved(void* /*refCon*/, io_iterator_t iterator) {
  while (const io_object_t departed = host::iteratorNext(iterator)) {
    host::objectRelease(departed);
  }
  if (devProgged) std::exit(0);
}

namespace {

constexpr int kExitNoPort = 1;
constexpr int kExitNoDictionary = 2;

struct RawModelWatch {
  UInt16 rawProductID;
  IOServiceMatchingCallback added;
  IOServiceMatchingCallback removed;
  io_iterator_t* addedIter;
  io_iterator_t* removedIter;
};

// In registration order.
const std::array<RawModelWatch, 5> kWatches{{
    {0x0001, tavroAdded, tavroRemoved, &gTavroAddedIter, &gTavroRemovedIter},
    {0x4001, mirskAdded, mirskRemoved, &gMirskAddedIter, &gMirskRemovedIter},
    {0x0010, quelinAdded, quelinRemoved, &gQuelinAddedIter, &gQuelinRemovedIter},
    {0x0030, brodnyAdded, brodnyRemoved, &gBrodnyAddedIter, &gBrodnyRemovedIter},
    {0x0020, zephalAdded, zephalRemoved, &gZephalAddedIter, &gZephalRemovedIter},
}};

// Registers the model's two notifications for the criteria as they are now,
// then handles its boards already attached (and arms later deliveries).
void watchModel(const RawModelWatch& model, const host::MatchingDictionary& dictionary) {
  host::addMatchingNotification(gNotifyPort, host::kIOFirstMatchNotification, dictionary,
                                model.added, nullptr, model.addedIter);
  host::addMatchingNotification(gNotifyPort, host::kIOTerminatedNotification, dictionary,
                                model.removed, nullptr, model.removedIter);
  model.added(nullptr, *model.addedIter);
  model.removed(nullptr, *model.removedIter);
}

// After the run loop has returned: gives back what the watch held.
void endWatch() {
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

int loaderMain() {
  host::MasterPort ioPort = 0;
  const host::IOReturn retVal = host::masterPort(&ioPort);
  devProgged = false;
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
  host::RunLoopSource* runLoopSource = host::notificationPortGetRunLoopSource(gNotifyPort);
  host::runLoopAddSource(runLoopSource);

  for (const RawModelWatch& model : kWatches) {
    const SInt32 usbDevID = model.rawProductID;
    dictionary->setNumber(host::kUSBProductID, usbDevID);
    report::watching(kMakerVendorID, model.rawProductID);
    watchModel(model, *dictionary);
  }
  dictionary.reset();

  host::releaseMasterPort(ioPort);
  ioPort = 0;

  host::runLoopRun();
  endWatch();
  return 0;
}

}  // namespace loader
