/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
/* The record type the generated tables initialise, as the loader declares it:
 * the field order is what the flat initialiser relies on. */
#ifndef FIRMTAB_TEST_INTEL_HEX_RECORD_H
#define FIRMTAB_TEST_INTEL_HEX_RECORD_H

#include <stddef.h>
#include <stdint.h>

typedef struct {
  uint32_t Length;
  uint32_t Address;
  uint32_t Type;
  uint8_t Data[16];
} INTEL_HEX_RECORD;

#endif
