# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""The exceptions of the ormlink package.

Every failure the library reports is an :class:`Error` carrying the library's
status code in ``status``, as one subclass per status. Their messages are the
library's own sentences (``ormStatusText``), which ``ormctl`` prints too.

The index errors (byte, line, counter block, counter) are also
:class:`ValueError`: the package raises them itself, before anything is sent,
when an index is beyond what the board has.
"""

from __future__ import annotations

from ormlink._library import library as _lib

# Status codes of the library (library/ormlink.h).
SUCCESS = 0
NO_MASTER_PORT = -1
NO_DICTIONARY = -2
BAD_DEVICE_INDEX = -3
NOT_CONNECTED = -4
NOT_SUPPORTED = -5
BAD_BYTE_INDEX = -6
BAD_BLOCK_INDEX = -7
BAD_COUNTER_INDEX = -8
BAD_BIT_INDEX = -9
HOST_FAILED = -10
NULL_POINTER = -11
BAD_BUFFER = -12
REQUEST_FAILED = -128


class Error(Exception):
    """A failure reported by the ormlink library (or foreseen by the package).

    ``status`` is the library's status code: one of the negative codes of
    the library, or, from a counter call, the low byte of the host's status
    for a failed request (which may be positive).
    """

    status: int

    def __init__(self, message: str, status: int) -> None:
        super().__init__(message)
        self.status = status


class NoMasterPortError(Error):
    """Discovery could not reach the host's USB services."""


class NoDictionaryError(Error):
    """Discovery could not set up the search for boards."""


class BadDeviceIndexError(Error):
    """The library's table has no board with that index."""


class StaleBoardError(BadDeviceIndexError):
    """The board comes from an earlier boards() call, which numbered the boards
    differently; its index may now name another board, so it refuses to act."""


class NotConnectedError(Error):
    """The board has left the bus (until the next boards() call)."""


class NotSupportedError(Error):
    """The board's model has no digital lines, or no counters."""


class BadByteIndexError(Error, ValueError):
    """A byte number beyond the board's digital lines."""


class BadBitIndexError(Error, ValueError):
    """A line number beyond the board's digital lines."""


class BadBlockIndexError(Error, ValueError):
    """A counter block the board does not have."""


class BadCounterIndexError(Error, ValueError):
    """A counter number other than 0, 1 or 2."""


class HostFailedError(Error):
    """Discovery could not ask the host for boards: not the same as no board."""


class NullPointerError(Error):
    """A call was given a null data or output pointer (never by this package)."""


class BadBufferError(Error):
    """The space given for a text (a board's location or serial number) is
    too small (never by this package)."""


class RequestFailedError(Error):
    """The board did not carry out the request (the host reported a failure)."""


_CLASSES: dict[int, type[Error]] = {
    NO_MASTER_PORT: NoMasterPortError,
    NO_DICTIONARY: NoDictionaryError,
    BAD_DEVICE_INDEX: BadDeviceIndexError,
    NOT_CONNECTED: NotConnectedError,
    NOT_SUPPORTED: NotSupportedError,
    BAD_BYTE_INDEX: BadByteIndexError,
    BAD_BLOCK_INDEX: BadBlockIndexError,
    BAD_COUNTER_INDEX: BadCounterIndexError,
    BAD_BIT_INDEX: BadBitIndexError,
    HOST_FAILED: HostFailedError,
    NULL_POINTER: NullPointerError,
    BAD_BUFFER: BadBufferError,
    REQUEST_FAILED: RequestFailedError,
}


def status_text(status: int) -> str:
    """The library's sentence for a status."""
    return _lib.ormStatusText(status).decode("utf-8", errors="replace")


STALE_BOARD_MESSAGE = (
    "The board was found by an earlier ormlink.boards() call, which numbered the boards "
    "differently; use the boards of the latest call."
)


def error_for(status: int) -> Error:
    """The exception for a failure status of the library, with its sentence."""
    if status == SUCCESS:
        raise ValueError("status 0 is success, not an error")
    # The counter calls pass on the low byte of the host's status: any other
    # value is a failed request.
    cls = _CLASSES.get(status, RequestFailedError)
    return cls(status_text(status), status)


def stale_board_error() -> StaleBoardError:
    """The exception a board from an earlier discovery raises."""
    return StaleBoardError(STALE_BOARD_MESSAGE, BAD_DEVICE_INDEX)
