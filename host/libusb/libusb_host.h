/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// What the libusb backend offers beyond host/usb_host.h: inspection for
// tests of programs linked with it.
#pragma once

#include <cstddef>
#include <functional>

namespace host::libusb_backend {

// Host objects handed out and not yet given back (master ports, notification
// ports, iterators, service references, plug-ins, device interfaces). When
// it drops to 0 the backend closes its libusb context.
std::size_t liveHandles();

// Services the backend keeps a record of: the devices on the bus, and those
// that have left while something still refers to them.
std::size_t serviceRecords();

// Called by a run loop each time it has let the backend's lock go and is
// about to wait for libusb's next event, on the run loop's thread: a test
// does there what another thread could do in that moment. Empty: nothing.
void setBeforeRunLoopWait(std::function<void()> hook);

}  // namespace host::libusb_backend
