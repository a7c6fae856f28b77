/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
/* The firmware image tables built into the loader, one per raw model of the
 * board-model table (tavroHex for the Tavro, ...), and the number of records
 * of each (a table's bound: nothing reads past it). Each table is defined by
 * an image source that firmtab writes at build time. */
#ifndef ORM_FIRMWARE_IMAGES_H
#define ORM_FIRMWARE_IMAGES_H

#include <stddef.h>

#include "loader/images/intel_hex_record.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ORM_RAW_MODEL(Name, name, rawID, programmedID, dioBytes, counterBlocks, loaderOrder, \
                      image)                                                                 \
  extern INTEL_HEX_RECORD name##Hex[];                                                       \
  extern const size_t name##HexCount;
#include "common/board_models.def"

#ifdef __cplusplus
}
#endif

#endif /* ORM_FIRMWARE_IMAGES_H */
