/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
/* ORMLINK_API_VERSION as a C application tests it: each version's block uses
 * what that version brought, under the #if an application writes, so a name
 * missing from the header for its version stops the build. The newest
 * version listed here must be the header's: a raised version gets its block
 * before the build passes. */
#include <ormlink.h>
#include <ormlink_events.h>
#include <stddef.h>

#include "c_api_probe.h"

#if ORMLINK_API_VERSION % 100 != 0
#error "a set of additions raises the minor version; the patch number stays 0"
#endif

#if ORMLINK_API_VERSION >= 10100
static int usesVersion10100(void) {
  const char* (*text)(SInt32) = ormStatusText;
  return text != NULL && ORM_HOST_FAILED == -10 && ORM_NULL_POINTER == -11;
}
#endif

#if ORMLINK_API_VERSION >= 10200
static int usesVersion10200(void) {
  SInt8 (*location)(SInt8, UInt16, char*) = queryDeviceLocation;
  SInt8 (*serial)(SInt8, UInt16, char*) = queryDeviceSerial;
  char text[ORM_LOCATION_SIZE + ORM_SERIAL_SIZE];
  return location != NULL && serial != NULL && ORM_BAD_BUFFER == -12 && sizeof text == 160;
}
#endif

#if ORMLINK_API_VERSION >= 10300
static int usesVersion10300(void) {
  void (*init)(OrmWatchConfig*) = ormWatchConfigInit;
  SInt8 (*open)(const OrmWatchConfig*, OrmWatch**) = ormWatchOpen;
  return init != NULL && open != NULL && ORM_BAD_ARGUMENT == -20 &&
         sizeof(OrmEvent) >= ORM_EVENT_MIN_SIZE;
}
#endif

#if ORMLINK_API_VERSION >= 10400
static int usesVersion10400(void) {
  OrmWatchConfig config;
  OrmEvent event;
  ormWatchConfigInit(&config);
  config.flags = ORM_WATCH_SAMPLES;
  config.polls = 1;
  event.poll = 1;
  return config.polls == event.poll && ORM_EVENT_SAMPLE == 7 && ORM_EVENT_FAILED == 8;
}
#endif

/* The newest version this probe knows. */
#define NEWEST_KNOWN_VERSION 10400
#if ORMLINK_API_VERSION != NEWEST_KNOWN_VERSION
#error "ORMLINK_API_VERSION is not the newest version listed here: add its block"
#endif

int apiVersionProbe(void) {
  return usesVersion10100() && usesVersion10200() && usesVersion10300() && usesVersion10400()
             ? ORMLINK_API_VERSION
             : 0;
}
