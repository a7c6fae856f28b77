/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
/* A C translation unit that compiles the public header as C99 and calls
 * every function through it; the C++ test checks what it saw. */
#ifndef ORMLINK_C_API_PROBE_H
#define ORMLINK_C_API_PROBE_H

#include <ormlink.h>

#ifdef __cplusplus
extern "C" {
#endif

struct CApiResults {
  SInt8 found;
  UInt8 numDevices;
  SInt8 info;
  UInt16 productID;
  char name[8];
  UInt8 dioBytes;
  UInt8 counters;
  SInt8 config, writeAll, readAll, write1, read1, write8, read8;
  UInt8 image[4];
  bool line;
  UInt8 byte;
  SInt8 mode, modeLoad, read;
  UInt16 count;
  SInt8 badIndex; /* a call on index ORM_MAX_DEVICES */
};

/* Expects one Tavro board attached. */
void runEveryCallFromC(struct CApiResults* out);

/* ORMLINK_API_VERSION when every version's additions compiled and hold
 * their values (api_version_probe.c), else 0. */
int apiVersionProbe(void);

#ifdef __cplusplus
}
#endif

#endif
