/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
/* A small application built out of tree against the installed ormlink only:
 * it lists the boards and reads each one's digital lines. */
#include <ormlink.h>
#include <stdio.h>

int main(void) {
  const SInt8 found = queryDevices();
  printf("boards: %d\n", found);
  for (SInt8 i = 0; i < found; ++i) {
    UInt16 product = 0;
    char name[16] = {0};
    UInt8 dioBytes = 0;
    UInt8 counterBlocks = 0;
    UInt8 lines[8] = {0};
    queryDeviceInfo(i, &product, sizeof name - 1, name, &dioBytes, &counterBlocks);
    const SInt8 status = DIO_ReadAll(i, lines);
    printf("board %d: %04x %s status %d lines", i, product, name, status);
    for (int k = 0; k < dioBytes && k < (int)sizeof lines; ++k) printf(" %02x", lines[k]);
    printf("\n");
  }
  return found > 0 ? 0 : 1;
}
