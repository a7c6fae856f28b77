"""The exceptions of the ormlink package.

Every failure the library reports is an :class:`Error` carrying the library's
status code in ``status``, as one subclass per status. Their messages are the
sentences ``ormctl`` prints for the same statuses.

The index errors (byte, line, counter block, counter) are also
:class:`ValueError`: the package raises them itself, before anything is sent,
when an index is beyond what the board has.
"""

from __future__ import annotations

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
BAD_BUFFER = -10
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


class BadBufferError(Error):
    """The space given for a text (a board's location or serial number) is
    missing or too small; the package always gives enough."""


class RequestFailedError(Error):
    """The board did not carry out the request (the host reported a failure)."""


_CLASSES: dict[int, tuple[type[Error], str]] = {
    NO_MASTER_PORT: (NoMasterPortError, "The host's USB services could not be reached."),
    NO_DICTIONARY: (NoDictionaryError, "The host could not set up the search for USB boards."),
    BAD_DEVICE_INDEX: (
        BadDeviceIndexError,
        "No board has that index; 'ormctl list' shows the boards found.",
    ),
    NOT_CONNECTED: (NotConnectedError, "The board has left the bus."),
    BAD_BYTE_INDEX: (BadByteIndexError, "The byte number is beyond the board's digital lines."),
    BAD_BLOCK_INDEX: (BadBlockIndexError, "The board has no counter block with that number."),
    BAD_COUNTER_INDEX: (BadCounterIndexError, "The counter number must be 0, 1 or 2."),
    BAD_BIT_INDEX: (BadBitIndexError, "The line number is beyond the board's digital lines."),
    BAD_BUFFER: (BadBufferError, "The space given for a text is missing or too small."),
    REQUEST_FAILED: (RequestFailedError, "The board did not carry out the request."),
}

STALE_BOARD_MESSAGE = (
    "The board was found by an earlier ormlink.boards() call, which numbered the boards "
    "differently; use the boards of the latest call."
)


def error_for(status: int, counters: bool = False) -> Error:
    """The exception for a failure status of the library.

    ``counters`` tells whether the call was a counter call, which decides the
    sentence for a board without the feature.
    """
    if status == SUCCESS:
        raise ValueError("status 0 is success, not an error")
    if status == NOT_SUPPORTED:
        text = "The board has no counters." if counters else "The board has no digital lines."
        return NotSupportedError(text, status)
    if status in _CLASSES:
        cls, text = _CLASSES[status]
        return cls(text, status)
    # The counter calls pass on the low byte of the host's status.
    return RequestFailedError(
        f"The board's request failed with host status byte 0x{status & 0xFF:02x}.", status
    )


def stale_board_error() -> StaleBoardError:
    """The exception a board from an earlier discovery raises."""
    return StaleBoardError(STALE_BOARD_MESSAGE, BAD_DEVICE_INDEX)
