"""Loading libormlink and declaring its calls for ctypes.

The library is found through ORMLINK_LIBRARY (an explicit path) when it is
set, else through the platform's search, ctypes.util.find_library('ormlink').
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import threading

ENVIRONMENT_VARIABLE = "ORMLINK_LIBRARY"

SInt8 = ctypes.c_int8
UInt8 = ctypes.c_uint8
UInt16 = ctypes.c_uint16
UInt8Ptr = ctypes.POINTER(ctypes.c_uint8)
UInt16Ptr = ctypes.POINTER(ctypes.c_uint16)
BoolPtr = ctypes.POINTER(ctypes.c_bool)

# Each call: (name, argument types); every call returns an SInt8 status.
_PROTOTYPES: tuple[tuple[str, tuple[type, ...]], ...] = (
    ("queryDevices", ()),
    ("queryDeviceInfo", (SInt8, UInt16Ptr, UInt16, ctypes.c_char_p, UInt8Ptr, UInt8Ptr)),
    ("queryDeviceLocation", (SInt8, UInt16, ctypes.c_char_p)),
    ("queryDeviceSerial", (SInt8, UInt16, ctypes.c_char_p)),
    ("DIO_ReadAll", (SInt8, UInt8Ptr)),
    ("DIO_WriteAll", (SInt8, UInt8Ptr)),
    ("DIO_Read1", (SInt8, UInt8, BoolPtr)),
    ("DIO_Read8", (SInt8, UInt8, UInt8Ptr)),
    ("DIO_Write1", (SInt8, UInt8, BoolPtr)),
    ("DIO_Write8", (SInt8, UInt8, UInt8Ptr)),
    ("dioConfig", (SInt8, ctypes.c_bool, UInt8, UInt8Ptr)),
    ("CTR_8254Mode", (SInt8, UInt8, UInt8, UInt8)),
    ("CTR_8254ModeLoad", (SInt8, UInt8, UInt8, UInt8, UInt16)),
    ("CTR_8254Read", (SInt8, UInt8, UInt8, UInt16Ptr)),
)


def _open(path: str, origin: str) -> ctypes.CDLL:
    try:
        library = ctypes.CDLL(path)
    except OSError as error:
        raise ImportError(f"ormlink: cannot load {path} ({origin}): {error}") from error
    for name, argtypes in _PROTOTYPES:
        try:
            function = getattr(library, name)
        except AttributeError as error:
            raise ImportError(
                f"ormlink: {path} ({origin}) is not the ormlink library: it lacks {name}"
            ) from error
        function.argtypes = argtypes
        function.restype = SInt8
    return library


def load() -> ctypes.CDLL:
    """Loads the library; ImportError (naming where it looked) if it cannot."""
    explicit = os.environ.get(ENVIRONMENT_VARIABLE)
    if explicit:
        return _open(explicit, f"from {ENVIRONMENT_VARIABLE}")
    found = ctypes.util.find_library("ormlink")
    if found is None:
        raise ImportError(
            "ormlink: the library libormlink.so.1 was not found: "
            "ctypes.util.find_library('ormlink') found nothing and "
            f"{ENVIRONMENT_VARIABLE} is not set (set it to the library's path)"
        )
    return _open(found, "found by ctypes.util.find_library('ormlink')")


library = load()
# The library's sentence for a status; the text is the library's own.
library.ormStatusText.argtypes = (ctypes.c_int32,)
library.ormStatusText.restype = ctypes.c_char_p

# The library keeps one process-wide table and takes no locks of its own:
# every call, and every sequence of calls that must not be split, holds this.
lock = threading.RLock()
