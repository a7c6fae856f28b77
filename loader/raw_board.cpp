// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "loader/raw_board.h"

#include <cstdio>
#include <variant>

#include "common/board_models.h"
#include "host/host_handles.h"
#include "loader/firmware_choice.h"
#include "loader/firmware_download.h"
#include "loader/vendor_id.h"
#include "loader/verbose_report.h"

namespace loader {

bool devProgged = false;
RawBoardTally rawBoardTally;

namespace {

constexpr int kMaxExclusiveRefusals = 5;  // per call of rawAdded, over all its boards
constexpr unsigned kExclusiveRetrySeconds = 1;
constexpr host::IOReturn kConfigureFailed = -1;

// The success line of the board's model, with the product ID that the board
// takes once its firmware runs.
void printProgrammed(UInt16 rawID) {
  if (const models::ModelRow* model = models::findRaw(rawID)) {
    std::printf("%.*s programmed. Product ID: %4x\n", static_cast<int>(model->name.size()),
                model->name.data(), static_cast<unsigned>(model->programmedProductID));
  }
}

// Opens the board, waiting out another client's hold. exclusiveCheck counts
// the refusals of the whole call: a board always gets one attempt, and
// further ones only while the count stays within the budget.
host::IOReturn openWaitingOutExclusiveAccess(host::DeviceInterface* dev, int& exclusiveCheck) {
  host::IOReturn kr = host::kIOReturnSuccess;
  do {
    kr = host::deviceOpen(dev);
    if (kr == host::kIOReturnExclusiveAccess) {
      ++exclusiveCheck;
      host::sleepSeconds(kExclusiveRetrySeconds);
    }
  } while (kr == host::kIOReturnExclusiveAccess && exclusiveCheck < kMaxExclusiveRefusals);
  return kr;
}

// Plug-in, then device interface; null after printing why not.
host::DeviceRef deviceInterfaceFor(io_service_t service) {
  host::ObjectRef usbDevice(service);
  host::PlugInInterface* plugInInterface = nullptr;
  SInt32 score = 0;
  const host::IOReturn kr =
      host::createPlugInInterfaceForService(usbDevice.get(), &plugInInterface, &score);
  host::PlugInRef plugIn(plugInInterface);
  usbDevice.reset();
  if (kr != host::kIOReturnSuccess || !plugIn) {
    std::printf("Could not make plugin Interface");
    return nullptr;
  }
  host::DeviceInterface* dev = nullptr;
  const host::IOReturn res = host::queryDeviceInterface(plugIn.get(), &dev);
  host::DeviceRef device(dev);
  plugIn.reset();
  if (res != host::kIOReturnSuccess || !device) {
    std::printf("Could not create the device Interface");
    return nullptr;
  }
  return device;
}

void handleRawBoard(io_service_t usbDevice, int& exclusiveCheck) {
  const host::DeviceRef dev = deviceInterfaceFor(usbDevice);
  if (!dev) return;
  report::boardSeen(dev.get());

  UInt16 vendor = 0;
  UInt16 product = 0;
  host::getDeviceVendor(dev.get(), &vendor);
  host::getDeviceProduct(dev.get(), &product);
  if (vendor != kMakerVendorID) {
    std::printf("Wrong Vendor ID received\n");
    return;
  }

  // Decided (a file read and checked) before the board is touched.
  ++rawBoardTally.seen;
  const FirmwareChoice firmware = chooseFirmware(product);
  if (std::holds_alternative<NoFirmware>(firmware)) {
    ++rawBoardTally.withoutFirmware;
    return;
  }

  if (openWaitingOutExclusiveAccess(dev.get(), exclusiveCheck) != host::kIOReturnSuccess) {
    std::printf("Could not open device");
    return;
  }
  const host::OpenedDevice opened(dev.get());

  if (ConfigureORMELDevice(dev.get()) != host::kIOReturnSuccess) return;

  const FileFirmware* file = std::get_if<FileFirmware>(&firmware);
  const host::IOReturn programmed =
      file ? downloadFirmware(dev.get(), file->writes) : programDev(dev.get(), product);
  if (programmed != host::kIOReturnSuccess) {
    std::printf("Programming device failed.\n");
    return;
  }
  printProgrammed(product);
  devProgged = true;
}

}  // namespace

host::IOReturn ConfigureORMELDevice(host::DeviceInterface* dev) {
  UInt8 numConf = 0;
  host::getNumberOfConfigurations(dev, &numConf);
  if (numConf == 0) {
    std::printf("\tthe board reports no configuration; it stays raw\n");
    return kConfigureFailed;
  }

  const host::ConfigurationDescriptor* confDesc = nullptr;
  host::IOReturn kr = host::getConfigurationDescriptorPtr(dev, 0, &confDesc);
  if (kr != host::kIOReturnSuccess || confDesc == nullptr) {
    std::printf("\tunable to get config descriptor for index %d (err = %08x)\n", 0,
                static_cast<unsigned>(kr));
    return kConfigureFailed;
  }
  kr = host::setConfiguration(dev, confDesc->bConfigurationValue);
  if (kr != host::kIOReturnSuccess) {
    std::printf("\tunable to set configuration to value %d (err=%08x)\n",
                static_cast<int>(confDesc->bConfigurationValue), static_cast<unsigned>(kr));
    return kConfigureFailed;
  }
  return host::kIOReturnSuccess;
}

void rawAdded(void* /*refCon*/, io_iterator_t iterator) {
  int exclusiveCheck = 0;
  while (const io_service_t usbDevice = host::iteratorNext(iterator)) {
    handleRawBoard(usbDevice, exclusiveCheck);
  }
}

}  // namespace loader
