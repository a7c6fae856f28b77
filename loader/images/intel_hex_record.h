/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
/* One firmware record of an image table, as the image sources written by
 * firmtab initialise it: their flat initialiser lists Length, Address, Type
 * and then the braced Data bytes of each record, so the field order here is
 * fixed. Kept C99: the image sources are compiled as C. */
#ifndef ORM_INTEL_HEX_RECORD_H
#define ORM_INTEL_HEX_RECORD_H

#include "host/host_types.h"

#define MAX_INTEL_HEX_RECORD_LENGTH 16

typedef struct {
  UInt32 Length;  /* data bytes to write, 0 to 16 */
  UInt32 Address; /* load address; a request carries its low 16 bits */
  UInt32 Type;    /* Intel HEX record type; 1 is the end-of-file record */
  UInt8 Data[MAX_INTEL_HEX_RECORD_LENGTH];
} INTEL_HEX_RECORD, *PINTEL_HEX_RECORD;

#endif /* ORM_INTEL_HEX_RECORD_H */
