/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
/* ormlink: access to programmed Ormel data-acquisition boards.
 *
 * Call queryDevices() to find the attached boards; it records up to 31 of
 * them in a table, in a fixed product order (boards of one model in the
 * order of where they are plugged: bus, then hub ports), and returns how
 * many. Every
 * other call addresses a board by its index in that table (0 to
 * gNumDevices - 1) and returns a status: 0 for success; any other value is
 * a failure. That is a negative code from the list below, except for the
 * counter calls, whose failed request returns the low byte of the host's
 * status, which can be positive (79 for a stalled request): test a result
 * against 0, not for being negative.
 *
 * A board that has left the bus is seen at the next call that polls it,
 * which then returns ORM_NOT_CONNECTED; its index stays valid until the next
 * queryDevices(). The library keeps process-wide state without locks: make
 * its calls from one thread at a time.
 *
 * ormStatusText() gives the sentence for any status, for messages to people.
 *
 * The names of the host's objects come from the host interface the library
 * was first written against; on Linux they stand for libusb's view of the
 * bus. The "master port" is the library's connection to the host's USB
 * services (a libusb context); the "matching dictionary" is the set of
 * criteria (vendor ID, product ID) that selects the boards among the USB
 * devices. Neither is anything an application creates or passes.
 *
 * Usable from C (C99) and C++. */
#ifndef ORMLINK_H
#define ORMLINK_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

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

/* The version of this interface: major * 10000 + minor * 100 + patch. Each
 * set of additions raises the minor version by one; an application tests it
 * at compile time (#if ORMLINK_API_VERSION >= 10200) before using what came
 * later. The versions and what each brought:
 *   10000  1.0.0  the calls of the first interface
 *   10100  1.1.0  ormStatusText, ORM_HOST_FAILED, ORM_NULL_POINTER (null
 *                 outputs refused)
 *   10200  1.2.0  queryDeviceLocation, queryDeviceSerial, ORM_LOCATION_SIZE,
 *                 ORM_SERIAL_SIZE, ORM_BAD_BUFFER
 *   10300  1.3.0  event watches and measurements (ormlink_events.h)
 *   10400  1.4.0  sampling watches: ORM_WATCH_SAMPLES, OrmWatchConfig.flags and
 *                 .polls, OrmEvent.poll, sample and failed events */
#define ORMLINK_API_VERSION 10400

/* The calls and data that the shared library exports (it hides the rest). */
#if defined(__GNUC__)
#define ORMLINK_API __attribute__((visibility("default")))
#else
#define ORMLINK_API
#endif

/* Status codes returned by the calls. */
enum {
  ORM_SUCCESS = 0,            /* success; for queryDevices: no board found */
  ORM_NO_MASTER_PORT = -1,    /* queryDevices: the host's master port was not obtained */
  ORM_NO_DICTIONARY = -2,     /* queryDevices: the matching dictionary was not created */
  ORM_BAD_DEVICE_INDEX = -3,  /* deviceIndex negative or not below gNumDevices */
  ORM_NOT_CONNECTED = -4,     /* the board has left the bus */
  ORM_NOT_SUPPORTED = -5,     /* the model has no digital lines / no counter blocks */
  ORM_BAD_BYTE_INDEX = -6,    /* byteIndex not below the board's DIO byte count */
  ORM_BAD_BLOCK_INDEX = -7,   /* blockIndex not below the board's counter blocks */
  ORM_BAD_COUNTER_INDEX = -8, /* counterIndex greater than 2 */
  ORM_BAD_BIT_INDEX = -9,     /* bitIndex not below 8 x the board's DIO byte count */
  ORM_HOST_FAILED = -10,      /* queryDevices: the host could not be asked for boards (its
                                 notification port, a board search or a board's departure
                                 registration failed) */
  ORM_NULL_POINTER = -11,     /* a required data or output pointer is null */
  ORM_BAD_BUFFER = -12,       /* a text output too small for the text and its NUL */
  ORM_REQUEST_FAILED = -128   /* the board's control request failed */
};

/* At most this many boards are recorded by one queryDevices(). */
#define ORM_MAX_DEVICES 31

#ifdef __cplusplus
extern "C" {
#endif

/* Number of boards the last queryDevices() recorded. */
extern ORMLINK_API UInt8 gNumDevices;
/* Set by devAdded when it has recorded a new board (used by discovery). */
extern ORMLINK_API bool gDevFound;

/* Finds the attached boards and rebuilds the table from index 0.
 * Returns the number recorded (0 to 31), ORM_NO_MASTER_PORT,
 * ORM_NO_DICTIONARY or ORM_HOST_FAILED; on a failure the table is empty.
 * 0 means the host was asked and no board is attached: a host that could
 * not be asked is ORM_HOST_FAILED, never 0. */
ORMLINK_API SInt8 queryDevices(void);

/* Describes a table entry. Each output may be null, except name when
 * nameSize is not 0 (then ORM_NULL_POINTER, before every other check). The
 * name is copied as strncpy does: at most nameSize bytes, padded with zero
 * bytes, and not terminated when it has nameSize characters or more.
 * Returns 0, ORM_NULL_POINTER, ORM_BAD_DEVICE_INDEX or ORM_NOT_CONNECTED
 * (then nothing is written). */
ORMLINK_API SInt8 queryDeviceInfo(SInt8 deviceIndex, UInt16* productID, UInt16 nameSize, char* name,
                                  UInt8* DIOBytes, UInt8* counters);

/* Where a recorded board is plugged, as sysfs, udev and `lsusb -t` write it:
 * "BUS-PORT.PORT..." ("1-2.3": port 3 of the hub on port 2 of bus 1's root
 * hub). It stays the same when the board leaves and comes back at its port
 * (as a board the loader programs does), unlike its index in another
 * discovery. ORM_LOCATION_SIZE bytes always hold it. */
#define ORM_LOCATION_SIZE 32
/* The board's serial number ("" when it has none; characters beyond ASCII
 * read as '?'). ORM_SERIAL_SIZE bytes always hold it. The first call asks the
 * board; a board that cannot be asked gives ORM_REQUEST_FAILED. */
#define ORM_SERIAL_SIZE 128
/* Both write the text and its terminating NUL into the size bytes at the
 * output. The output is required: a null one is refused with
 * ORM_NULL_POINTER before every other check, so nothing is polled or asked.
 * Then, in order: index, departure poll, connected, the output's size.
 * Returns 0, ORM_NULL_POINTER, ORM_BAD_DEVICE_INDEX, ORM_NOT_CONNECTED (the
 * output is not touched), ORM_REQUEST_FAILED (serial only), or
 * ORM_BAD_BUFFER when the output is smaller than the text and its NUL (then,
 * if size is not 0, it holds an empty text: a short buffer never holds part
 * of a name). */
ORMLINK_API SInt8 queryDeviceLocation(SInt8 deviceIndex, UInt16 size, char* location);
ORMLINK_API SInt8 queryDeviceSerial(SInt8 deviceIndex, UInt16 size, char* serial);

/* Discovery's notification handlers, called only from inside the library's
 * own calls. */
ORMLINK_API void devAdded(void* refCon, io_iterator_t iterator);
ORMLINK_API void devRemoved(void* refCon, io_iterator_t iterator);

/* Digital lines. Line n is bit n % 8 of byte n / 8 of the board's DIO image,
 * whose size is the DIO byte count that queryDeviceInfo reports. Checks, in
 * order: index, then (DIO_ReadAll, DIO_WriteAll) the departure poll,
 * connected, lines present, then (single-item calls) the line or byte range
 * and the whole-image read (with its poll); DIO_Write1/8 then write the image
 * back as DIO_WriteAll does. dioConfig does not poll. A failed request gives
 * ORM_REQUEST_FAILED. Every pointer (pData, data, pBytes) is required: a
 * null one is refused with ORM_NULL_POINTER before every other check, so
 * nothing is polled or sent. */
ORMLINK_API SInt8 DIO_ReadAll(SInt8 deviceIndex, UInt8* pData);  /* pData: DIO bytes */
ORMLINK_API SInt8 DIO_WriteAll(SInt8 deviceIndex, UInt8* pData); /* pData: DIO bytes */
ORMLINK_API SInt8 DIO_Read1(SInt8 deviceIndex, UInt8 bitIndex, bool* data);
ORMLINK_API SInt8 DIO_Read8(SInt8 deviceIndex, UInt8 byteIndex, UInt8* data);
ORMLINK_API SInt8 DIO_Write1(SInt8 deviceIndex, UInt8 bitIndex, bool* data);
ORMLINK_API SInt8 DIO_Write8(SInt8 deviceIndex, UInt8 byteIndex, UInt8* data);
/* Sends the line configuration: the tristate flag, the DIO bytes at pBytes,
 * then outMask. */
ORMLINK_API SInt8 dioConfig(SInt8 deviceIndex, bool tristate, UInt8 outMask, UInt8* pBytes);

/* 8254 counters: blockIndex selects the counter block, counterIndex (0-2)
 * the counter in it. Only the low three bits of mode are used. Checks, in
 * order: index, departure poll and connected, counters present, block,
 * counter. A failed request returns the low byte of the host's status as a
 * signed number, positive or negative (a stall gives 79), or
 * ORM_REQUEST_FAILED when that byte is 0: any non-zero result is a failure.
 * CTR_8254Read's value is required: a null one is refused with
 * ORM_NULL_POINTER before every other check, so nothing is polled or sent. */
ORMLINK_API SInt8 CTR_8254Mode(SInt8 deviceIndex, UInt8 blockIndex, UInt8 counterIndex, UInt8 mode);
ORMLINK_API SInt8 CTR_8254ModeLoad(SInt8 deviceIndex, UInt8 blockIndex, UInt8 counterIndex,
                                   UInt8 mode, UInt16 value);
ORMLINK_API SInt8 CTR_8254Read(SInt8 deviceIndex, UInt8 blockIndex, UInt8 counterIndex,
                               UInt16* value);

/* The sentence for a status of any call, ending in a full stop: the codes
 * above, and for the counter calls the low byte of the host's status. Never
 * null; the text lives as long as the library. */
ORMLINK_API const char* ormStatusText(SInt32 status);

#ifdef __cplusplus
}
#endif

#endif /* ORMLINK_H */
