/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// Host objects a test needs to drive the loader on the simulated bus the way
// the host would: a first-match iterator for one vendor and product, and an
// opened, configured device interface for a plugged board.
#pragma once

#include <string>

#include "host/usb_host.h"

namespace loader_test {

// A first-match registration for (vendor, product) on a port of its own;
// the iterator starts with the matching boards already plugged.
class FirstMatchIterator {
 public:
  FirstMatchIterator(UInt16 vendor, UInt16 product);
  FirstMatchIterator(const FirstMatchIterator&) = delete;
  FirstMatchIterator& operator=(const FirstMatchIterator&) = delete;
  ~FirstMatchIterator();

  io_iterator_t get() const { return iterator_; }

 private:
  host::MasterPort masterPort_ = 0;
  host::NotificationPort* port_ = nullptr;
  io_iterator_t iterator_ = 0;
};

// The device interface of the only plugged board of (vendor, product),
// opened and with its first configuration selected, as programDev expects.
class OpenedDevice {
 public:
  OpenedDevice(UInt16 vendor, UInt16 product);
  OpenedDevice(const OpenedDevice&) = delete;
  OpenedDevice& operator=(const OpenedDevice&) = delete;
  ~OpenedDevice();

  host::DeviceInterface* get() const { return device_; }

 private:
  host::DeviceInterface* device_ = nullptr;
};

// Everything written to stdout (printf) between construction and take().
class StdoutCapture {
 public:
  StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  ~StdoutCapture();

  std::string take();

 private:
  int savedStdout_ = -1;
  int captureFd_ = -1;
};

}  // namespace loader_test
