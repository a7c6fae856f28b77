# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""ormlink: the Ormel data-acquisition boards from Python.

A thin layer over the shared library libormlink (through ctypes):

    import ormlink
    board = ormlink.boards()[0]
    board.configure(output_mask=0b0001)      # byte 0 (lines 0-7) outputs
    board.write_line(3, 1)
    print(hex(board.lines))

ormlink.boards() finds the boards; each Board drives its digital lines
(lines, read_line, write_line, read_byte, write_byte, configure) and its 8254
counters (counter(block, n).set_mode / load / read); board.watch() gives
its line edges and counter totals as timestamped events (ormlink.watch),
ormlink.frequency() and ormlink.period() measure from them. Failures raise
ormlink.Error subclasses carrying the library's status code; values out of
range for the board raise ValueError before anything is sent.

The library keeps one process-wide table; the package serialises its calls
with one lock, so threads may share boards. Each boards() call renumbers the
boards: Board objects of an earlier call then raise StaleBoardError.

The library is found at the path in the environment variable
ORMLINK_LIBRARY, else beside the package's install prefix, else by its soname
or ctypes.util.find_library('ormlink') (see ormlink/_library.py).
"""

# The project's version (CMakeLists.txt, pyproject.toml); the build refuses a difference.
__version__ = "1.1"

from ormlink.board import Board, Counter, board, boards
from ormlink.watch import Event, Measurement, Watch, frequency, period
from ormlink.errors import (
    BadBitIndexError,
    BadBlockIndexError,
    BadBufferError,
    BadByteIndexError,
    BadCounterIndexError,
    BadDeviceIndexError,
    Error,
    HostFailedError,
    NoDictionaryError,
    NoMasterPortError,
    NotConnectedError,
    NotSupportedError,
    NullPointerError,
    RequestFailedError,
    StaleBoardError,
)

__all__ = [
    "BadBitIndexError",
    "BadBlockIndexError",
    "BadBufferError",
    "BadByteIndexError",
    "BadCounterIndexError",
    "BadDeviceIndexError",
    "Board",
    "Counter",
    "Error",
    "Event",
    "HostFailedError",
    "Measurement",
    "NoDictionaryError",
    "NoMasterPortError",
    "NotConnectedError",
    "NotSupportedError",
    "NullPointerError",
    "RequestFailedError",
    "StaleBoardError",
    "Watch",
    "board",
    "boards",
    "frequency",
    "period",
]
