// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "loader/verbose_report.h"

namespace loader::report {
namespace {

// Writes the optional progress lines to one shared stream, which enable sets and the report
// functions test first. While it is null they return before doing any work, so boardSeen does not
// query the device either. Each line is flushed once printed, so it shows at once even on a
// buffered stream.
std::FILE* gReportStream = nullptr;  // null: reports are off

}  // namespace

// The stream is borrowed and never closed here, so it must stay open while reports are made.
void enable(std::FILE* stream) {
  gReportStream = stream;
}

void watching(UInt16 vendorID, UInt16 rawProductID) {
  if (gReportStream == nullptr) return;
  std::fprintf(gReportStream, "OrmelLoader: waiting for raw boards %04x:%04x\n",
               static_cast<unsigned>(vendorID), static_cast<unsigned>(rawProductID));
  std::fflush(gReportStream);
}

void boardSeen(host::DeviceInterface* dev) {
  if (gReportStream == nullptr) return;
  // Starting at zero gives the line defined values even if a query stores nothing.
  UInt16 vendor = 0;
  UInt16 product = 0;
  UInt8 bus = 0;
  UInt16 address = 0;
  host::getDeviceVendor(dev, &vendor);
  host::getDeviceProduct(dev, &product);
  host::getDeviceBusNumber(dev, &bus);
  host::getDeviceAddress(dev, &address);
  std::fprintf(gReportStream, "OrmelLoader: raw board %04x:%04x on bus %u, address %u\n",
               static_cast<unsigned>(vendor), static_cast<unsigned>(product),
               static_cast<unsigned>(bus), static_cast<unsigned>(address));
  std::fflush(gReportStream);
}

void imageChosen(const std::string& model, const std::string& what) {
  if (gReportStream == nullptr) return;
  std::fprintf(gReportStream, "OrmelLoader: the %s board gets %s\n", model.c_str(), what.c_str());
  std::fflush(gReportStream);
}

void downloadStarting(std::size_t records) {
  if (gReportStream == nullptr) return;
  std::fprintf(gReportStream, "OrmelLoader: downloading %zu records\n", records);
  std::fflush(gReportStream);
}

void recordSent(std::size_t sent, std::size_t records) {
  if (gReportStream == nullptr) return;
  // About ten lines per download: every tenth of the image, and the last record.
  const std::size_t step = records < 10 ? 1 : records / 10;
  // With 25 records the step is 2: lines come at 2, 4 and so on to 24, then at 25. Below 10
  // records the step of 1 avoids a remainder by zero.
  if (sent % step != 0 && sent != records) return;
  std::fprintf(gReportStream, "OrmelLoader: sent %zu of %zu records\n", sent, records);
  std::fflush(gReportStream);
}

}  // namespace loader::report
