/* The five firmware image tables built into the loader, and the number of
 * records of each (a table's bound: nothing reads past it). Each table is
 * defined by an image source that firmtab writes at build time. */
#ifndef ORM_FIRMWARE_IMAGES_H
#define ORM_FIRMWARE_IMAGES_H

#include <stddef.h>

#include "loader/images/intel_hex_record.h"

#ifdef __cplusplus
extern "C" {
#endif

extern INTEL_HEX_RECORD tavroHex[];
extern INTEL_HEX_RECORD mirskHex[];
extern INTEL_HEX_RECORD quelinHex[];
extern INTEL_HEX_RECORD zephalHex[];
extern INTEL_HEX_RECORD brodnyHex[];

extern const size_t tavroHexCount;
extern const size_t mirskHexCount;
extern const size_t quelinHexCount;
extern const size_t zephalHexCount;
extern const size_t brodnyHexCount;

#ifdef __cplusplus
}
#endif

#endif /* ORM_FIRMWARE_IMAGES_H */
