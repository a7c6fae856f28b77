# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""Loading libormlink and declaring its calls for ctypes.

The library is looked for in this order; the first place that has it wins:
  1. ORMLINK_LIBRARY, a path, when it is set (and then only there);
  2. the library directories of the prefix this package is installed under
     (<prefix>/lib/<multiarch>, lib64, lib): the library installed with it;
  3. the system's libormlink.so.1 by its soname, through the dynamic
     loader's own search (LD_LIBRARY_PATH, the ldconfig cache and the
     system's library directories, which need no cache);
  4. ctypes.util.find_library('ormlink').
An ImportError names every place it looked. `origin` tells which one won.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import sysconfig
import threading
from pathlib import Path

ENVIRONMENT_VARIABLE = "ORMLINK_LIBRARY"
SONAME = "libormlink.1.dylib" if sys.platform == "darwin" else "libormlink.so.1"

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
    return _declare(library, path, origin)


def _declare(library: ctypes.CDLL, path: str, origin: str) -> ctypes.CDLL:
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


def _prefix_library_dirs(package_dir: Path) -> tuple[Path | None, list[Path]]:
    """The prefix this package is installed under and its library
    directories; (None, []) when the package does not lie in a prefix's
    <lib>/python3.X/site-packages (or Debian's dist-packages)."""
    site_dir = package_dir.parent
    python_dir = site_dir.parent
    lib_dir = python_dir.parent
    if site_dir.name not in ("site-packages", "dist-packages") or not python_dir.name.startswith(
        "python"
    ):
        return None, []
    prefix = lib_dir.parent
    dirs = []
    multiarch = sysconfig.get_config_var("MULTIARCH")
    if multiarch:
        dirs.append(prefix / "lib" / multiarch)
    for name in (lib_dir.name, "lib64", "lib"):
        if prefix / name not in dirs:
            dirs.append(prefix / name)
    return prefix, dirs


def load() -> tuple[ctypes.CDLL, str]:
    """Loads the library: (library, where it was found); ImportError (naming
    every place it looked) if it cannot."""
    explicit = os.environ.get(ENVIRONMENT_VARIABLE)
    if explicit:
        return _open(explicit, f"from {ENVIRONMENT_VARIABLE}"), explicit

    looked = [f"{ENVIRONMENT_VARIABLE} (not set)"]
    package_dir = Path(__file__).resolve().parent
    prefix, dirs = _prefix_library_dirs(package_dir)
    if prefix is None:
        looked.append(f"the package's prefix (none: {package_dir} is not in a site-packages directory)")
    for directory in dirs:
        candidate = directory / SONAME
        if candidate.exists():
            return _open(str(candidate), f"installed with the package under {prefix}"), str(candidate)
        looked.append(str(candidate))

    try:
        by_soname = ctypes.CDLL(SONAME)
    except OSError as error:
        looked.append(f"{SONAME} through the dynamic loader's search ({error})")
    else:
        _declare(by_soname, SONAME, "found by the dynamic loader's search")
        return by_soname, SONAME

    found = ctypes.util.find_library("ormlink")
    if found is not None:
        return _open(found, "found by ctypes.util.find_library('ormlink')"), found
    looked.append("ctypes.util.find_library('ormlink') (found nothing)")
    raise ImportError(
        f"ormlink: the library {SONAME} was not found; looked at: "
        + "; ".join(looked)
        + ". Install it (Debian, Ubuntu: the package libormlink1), or set"
        + f" {ENVIRONMENT_VARIABLE} to the library's path."
    )


library, origin = load()
# The library's sentence for a status; the text is the library's own.
library.ormStatusText.argtypes = (ctypes.c_int32,)
library.ormStatusText.restype = ctypes.c_char_p

# The library keeps one process-wide table and takes no locks of its own:
# every call, and every sequence of calls that must not be split, holds this.
lock = threading.RLock()
