/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
/* Types of the host USB layer that C code must see: the integer type names,
 * the object and iterator handles, and the notification handler's form.
 * Kept C99-compatible: the library's public header repeats these typedefs
 * under the same guards, so either header may come first. */
#ifndef ORM_HOST_TYPES_H
#define ORM_HOST_TYPES_H

#include <stdint.h>

#ifndef ORM_INTEGER_TYPES_DEFINED
#define ORM_INTEGER_TYPES_DEFINED
typedef int8_t SInt8;
typedef uint8_t UInt8;
typedef int16_t SInt16;
typedef uint16_t UInt16;
typedef int32_t SInt32;
typedef uint32_t UInt32;
#endif

#ifndef ORM_IO_OBJECT_DEFINED
#define ORM_IO_OBJECT_DEFINED
/* A host object: a service (one device) or an iterator. 0 is no object. */
typedef uint32_t io_object_t;
typedef io_object_t io_service_t;
typedef io_object_t io_iterator_t;
/* A matching notification's handler: (refCon, iterator). */
typedef void (*IOServiceMatchingCallback)(void* refCon, io_iterator_t iterator);
#endif

#endif /* ORM_HOST_TYPES_H */
