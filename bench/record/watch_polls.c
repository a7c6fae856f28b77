/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
/* A watch of the library's event engine on the first board: all 32 lines of
 * a Tavro, until it has made POLLS polls, at INTERVAL_US (0: a sampling
 * watch, back to back), its events taken in batches; prints the polls it
 * made, so that bench/record/compare.sh --syscalls can count the system
 * calls a poll under strace. Run it where the board is (under ormsim for an
 * emulated one):
 *   record_watch_polls [POLLS [INTERVAL_US]]    (1000 2000) */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "library/ormlink_events.h"

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  const unsigned long long polls = argc > 1 ? strtoull(argv[1], NULL, 0) : 1000;
  const long intervalUs = argc > 2 ? strtol(argv[2], NULL, 0) : 2000;
  char location[ORM_LOCATION_SIZE];
  if (queryDevices() < 1 || queryDeviceLocation(0, sizeof location, location) != ORM_SUCCESS) {
    fprintf(stderr, "record_watch_polls: no board\n");
    return 1;
  }
  OrmWatchConfig config;
  ormWatchConfigInit(&config);
  config.location = location;
  config.lines = 0xFFFFFFFFu;
  config.interval_ns = (int64_t)intervalUs * 1000;
  if (intervalUs == 0) config.flags = ORM_WATCH_SAMPLES;
  config.queue_size = 16384;
  OrmWatch* watch = NULL;
  const SInt8 status = ormWatchOpen(&config, &watch);
  if (status != ORM_SUCCESS) {
    fprintf(stderr, "record_watch_polls: %s\n", ormStatusText(status));
    return 1;
  }
  static OrmEvent events[1024];
  OrmWatchStats stats;
  stats.size = sizeof stats;
  unsigned long long taken = 0;
  /* In batches, as ormctl record takes them: all that is queued, then a
   * sleep while the next batch gathers; a wait for the first event when
   * none was there. */
  const struct timespec batch = {0, 50 * 1000 * 1000};
  const double start = now();
  while (ormWatchGetStats(watch, &stats) == ORM_SUCCESS && stats.polls < polls) {
    UInt32 count = 0;
    ormWatchRead(watch, events, 1024, sizeof(OrmEvent), 0, &count);
    taken += count;
    if (count == 1024) continue;
    if (count > 0) {
      nanosleep(&batch, NULL);
    } else {
      ormWatchRead(watch, events, 1024, sizeof(OrmEvent), 100, &count);
      taken += count;
    }
  }
  ormWatchGetStats(watch, &stats);
  ormWatchClose(watch);
  printf("watch: %llu polls, %llu events in %.3f s\n", (unsigned long long)stats.polls, taken,
         now() - start);
  return 0;
}
