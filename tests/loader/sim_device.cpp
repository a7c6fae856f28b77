// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "sim_device.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace loader_test {

namespace {

// Registration takes a callback, but the tests walk the iterator themselves, so there is nothing
// for it to do.
void noHandler(void*, io_iterator_t) {}

// Throws because constructors use it: a half-built helper then stops the test with the name of the
// failed step instead of handing out a null object.
void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

}  // namespace

// Each step needs the result of the one before: the master port yields the notification port, and
// the registration on that port fills iterator_.
FirstMatchIterator::FirstMatchIterator(UInt16 vendor, UInt16 product) {
  require(host::masterPort(&masterPort_) == host::kIOReturnSuccess, "master port");
  port_ = host::notificationPortCreate(masterPort_);
  require(port_ != nullptr, "notification port");
  auto criteria = host::serviceMatching(host::kIOUSBDeviceClassName);
  require(criteria != nullptr, "matching dictionary");
  criteria->setNumber(host::kUSBVendorID, vendor);
  criteria->setNumber(host::kUSBProductID, product);
  require(host::addMatchingNotification(port_, host::kIOFirstMatchNotification, *criteria,
                                        noHandler, nullptr, &iterator_) == host::kIOReturnSuccess,
          "first-match registration");
}

// Released in the reverse order of creation, so the iterator goes before the port it was
// registered on.
FirstMatchIterator::~FirstMatchIterator() {
  if (iterator_ != 0) host::objectRelease(iterator_);
  if (port_ != nullptr) host::notificationPortDestroy(port_);
  if (masterPort_ != 0) host::releaseMasterPort(masterPort_);
}

// Takes the first board the iterator yields. The iterator itself is gone when the constructor
// ends; only the device interface is kept.
OpenedDevice::OpenedDevice(UInt16 vendor, UInt16 product) {
  const FirstMatchIterator boards(vendor, product);
  const io_service_t service = host::iteratorNext(boards.get());
  require(service != 0, "no such board");
  host::PlugInInterface* plugIn = nullptr;
  SInt32 score = 0;
  const host::IOReturn created = host::createPlugInInterfaceForService(service, &plugIn, &score);
  // The service is released before the result is checked, so a failed creation does not leak it.
  // The plug-in below is treated the same way.
  host::objectRelease(service);
  require(created == host::kIOReturnSuccess && plugIn != nullptr, "plug-in");
  const host::IOReturn queried = host::queryDeviceInterface(plugIn, &device_);
  host::destroyPlugInInterface(plugIn);
  require(queried == host::kIOReturnSuccess && device_ != nullptr, "device interface");
  // The device has to be open before its configuration can be selected.
  require(host::deviceOpen(device_) == host::kIOReturnSuccess, "open");
  require(host::setConfiguration(device_, 1) == host::kIOReturnSuccess, "configuration");
}

OpenedDevice::~OpenedDevice() {
  host::deviceClose(device_);
  host::deviceRelease(device_);
}

StdoutCapture::StdoutCapture() {
  // Text already buffered belongs to the real stdout and must leave before the descriptor is
  // switched.
  std::fflush(stdout);
  // A writable array, because mkstemp replaces the X characters in place.
  char name[] = "/tmp/loader_stdout_XXXXXX";
  captureFd_ = mkstemp(name);
  require(captureFd_ >= 0, "capture file");
  // The name goes at once, but the file lives as long as a descriptor is open on it, so nothing
  // stays behind even if the test crashes.
  unlink(name);
  // The copy is the only way back to the real stdout once dup2 has replaced descriptor 1.
  savedStdout_ = dup(STDOUT_FILENO);
  dup2(captureFd_, STDOUT_FILENO);
}

// Gives stdout back if the test never called take().
StdoutCapture::~StdoutCapture() {
  if (savedStdout_ >= 0) take();
  close(captureFd_);
}

// The flush must come before stdout is restored, or buffered text would miss the file. A later
// call skips the restoring and returns the same text again.
std::string StdoutCapture::take() {
  std::fflush(stdout);
  if (savedStdout_ >= 0) {
    dup2(savedStdout_, STDOUT_FILENO);
    close(savedStdout_);
    savedStdout_ = -1;
  }
  std::string text;
  char buffer[4096];
  // The file offset is shared with the duplicated stdout and so stands behind the last write;
  // reading without the rewind would find nothing.
  lseek(captureFd_, 0, SEEK_SET);
  for (ssize_t n; (n = read(captureFd_, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  return text;
}

}  // namespace loader_test
