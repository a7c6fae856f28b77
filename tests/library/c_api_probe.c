/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
#include "c_api_probe.h"

#include <string.h>

/* Calls the public API from C in one fixed sequence and stores each result for the C++ test to
   check. The order matters, because the reads return what the earlier writes left on the lines. */
void runEveryCallFromC(struct CApiResults* out) {
  UInt8 lines[4] = {0x00, 0x00, 0x00, 0x00};
  UInt8 pattern[4] = {0x12, 0x34, 0x56, 0x78};
  bool on = true;
  UInt8 value = 0xC3;

  memset(out, 0, sizeof *out);
  out->found = queryDevices();
  out->numDevices = gNumDevices;
  gDevFound = false;
  devAdded(NULL, 0); /* nothing to take from no iterator */
  devRemoved(NULL, 0);
  out->info = queryDeviceInfo(0, &out->productID, (UInt16)sizeof out->name, out->name,
                              &out->dioBytes, &out->counters);
  out->config = dioConfig(0, false, 0x0F, lines);
  out->writeAll = DIO_WriteAll(0, pattern);
  out->write1 = DIO_Write1(0, 0, &on);
  out->write8 = DIO_Write8(0, 3, &value);
  out->readAll = DIO_ReadAll(0, out->image);
  out->read1 = DIO_Read1(0, 1, &out->line);
  out->read8 = DIO_Read8(0, 2, &out->byte);
  out->mode = CTR_8254Mode(0, 2, 1, 2);
  out->modeLoad = CTR_8254ModeLoad(0, 2, 1, 2, 1000);
  out->read = CTR_8254Read(0, 2, 1, &out->count);
  out->badIndex = DIO_ReadAll(ORM_MAX_DEVICES, out->image) == ORM_BAD_DEVICE_INDEX
                      ? ORM_BAD_DEVICE_INDEX
                      : ORM_SUCCESS;
}
