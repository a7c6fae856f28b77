/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
/* An application linked with the shared ormlink: it reads one command a line
 * on standard input and answers one line on standard output, so that a test
 * can drive it step by step while it changes the boards.
 *
 *   query                              -> <queryDevices result>
 *   info <i>                           -> <status> <productID hex> <name> <DIO bytes> <counter
 * blocks> readall <i> <n>                    -> <status> <n bytes hex> writeall <i> <bytes hex...>
 * -> <status> config <i> <tristate> <mask> <bytes hex...> -> <status> modeload <i> <block>
 * <counter> <mode> <value> -> <status> ctrread <i> <block> <counter>      -> <status> <count> quit
 *
 *   watch <location> <interval us> <lines hex> -> <status>
 *   events                             -> <status> <count>, then for each queued event
 *                                         " kind:line:rising:late:gap us:t us:span us"
 *   unwatch                            -> 0
 */
#include <ormlink.h>
#include <ormlink_events.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kMaxBytes = 8 };

static int readBytes(char* rest, UInt8* bytes) {
  int n = 0;
  for (char* tok = strtok(rest, " \n"); tok != NULL && n < kMaxBytes; tok = strtok(NULL, " \n"))
    bytes[n++] = (UInt8)strtoul(tok, NULL, 16);
  return n;
}

static OrmWatch* watch = NULL;

static void printEvents(void) {
  OrmEvent events[256];
  UInt32 count = 0;
  SInt8 status = ormWatchRead(watch, events, 256, sizeof(OrmEvent), 0, &count);
  printf("%d %u", status, count);
  for (UInt32 k = 0; k < count; ++k) {
    const OrmEvent* e = &events[k];
    printf(" %u:%u:%u:%u:%lld:%lld:%lld", e->kind, e->line, e->rising, e->late,
           (long long)(e->gap_ns / 1000), (long long)(e->t_mono_ns / 1000),
           (long long)(e->span_ns / 1000));
  }
  printf("\n");
}

int main(void) {
  char line[256];
  while (fgets(line, sizeof line, stdin) != NULL) {
    char command[16] = {0};
    int used = 0;
    if (sscanf(line, "%15s %n", command, &used) != 1) continue;
    char* args = line + used;
    int i = 0, a = 0, b = 0, c = 0;
    unsigned v = 0;
    UInt8 bytes[kMaxBytes] = {0};
    if (strcmp(command, "quit") == 0) {
      break;
    } else if (strcmp(command, "query") == 0) {
      printf("%d\n", queryDevices());
    } else if (strcmp(command, "info") == 0 && sscanf(args, "%d", &i) == 1) {
      UInt16 product = 0;
      char name[16] = {0};
      UInt8 dio = 0, counters = 0;
      SInt8 status = queryDeviceInfo((SInt8)i, &product, sizeof name - 1, name, &dio, &counters);
      printf("%d %04x %s %u %u\n", status, product, name[0] ? name : "-", dio, counters);
    } else if (strcmp(command, "readall") == 0 && sscanf(args, "%d %d", &i, &a) == 2 &&
               a <= kMaxBytes) {
      SInt8 status = DIO_ReadAll((SInt8)i, bytes);
      printf("%d", status);
      for (int k = 0; k < a; ++k) printf(" %02x", bytes[k]);
      printf("\n");
    } else if (strcmp(command, "writeall") == 0 && sscanf(args, "%d %n", &i, &used) == 1) {
      readBytes(args + used, bytes);
      printf("%d\n", DIO_WriteAll((SInt8)i, bytes));
    } else if (strcmp(command, "config") == 0 &&
               sscanf(args, "%d %d %x %n", &i, &a, &v, &used) == 3) {
      readBytes(args + used, bytes);
      printf("%d\n", dioConfig((SInt8)i, a != 0, (UInt8)v, bytes));
    } else if (strcmp(command, "modeload") == 0 &&
               sscanf(args, "%d %d %d %d %x", &i, &a, &b, &c, &v) == 5) {
      printf("%d\n", CTR_8254ModeLoad((SInt8)i, (UInt8)a, (UInt8)b, (UInt8)c, (UInt16)v));
    } else if (strcmp(command, "ctrread") == 0 && sscanf(args, "%d %d %d", &i, &a, &b) == 3) {
      UInt16 count = 0;
      SInt8 status = CTR_8254Read((SInt8)i, (UInt8)a, (UInt8)b, &count);
      printf("%d %04x\n", status, count);
    } else if (strcmp(command, "watch") == 0 && watch == NULL) {
      char location[32] = {0};
      unsigned intervalUs = 0, lines = 0;
      if (sscanf(args, "%31s %u %x", location, &intervalUs, &lines) == 3) {
        OrmWatchConfig config;
        ormWatchConfigInit(&config);
        config.location = location;
        config.interval_ns = (int64_t)intervalUs * 1000;
        config.lines = lines;
        printf("%d\n", ormWatchOpen(&config, &watch));
      } else {
        printf("?\n");
      }
    } else if (strcmp(command, "events") == 0 && watch != NULL) {
      printEvents();
    } else if (strcmp(command, "unwatch") == 0) {
      ormWatchClose(watch);
      watch = NULL;
      printf("0\n");
    } else {
      printf("?\n");
    }
    fflush(stdout);
  }
  return 0;
}
