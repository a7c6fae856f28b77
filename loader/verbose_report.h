/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// What `OrmelLoader --verbose` reports on standard error: the boards it waits
// for, each raw board it sees, and the download's progress. Standard output
// is never touched, so the loader's own messages stay exactly as they are.
// Off unless enabled; every report is then a no-op.
#pragma once

#include <cstdio>
#include <string>

#include "host/usb_host.h"

namespace loader::report {

// Enables the reports, written to `stream` (standard error by the program).
void enable(std::FILE* stream);

void watching(UInt16 vendorID, UInt16 rawProductID);
void boardSeen(host::DeviceInterface* dev);
// Which image a board of the model gets (`what`: "the file PATH", "the
// built-in image"), before the board is opened.
void imageChosen(const std::string& model, const std::string& what);
// Once per download, before its first record.
void downloadStarting(std::size_t records);
// After each data record written: `sent` of the image's data records (those
// sent as requests: address and end-of-file records are not counted).
void recordSent(std::size_t sent, std::size_t records);

}  // namespace loader::report
