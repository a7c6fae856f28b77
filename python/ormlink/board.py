# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""Boards, their digital lines and their counters."""

from __future__ import annotations

import ctypes
import operator
from typing import Any, Callable

from ormlink import errors
from ormlink._library import lock, library as _lib

MAX_MODE = 5
MAX_COUNT = 0xFFFF
COUNTERS_PER_BLOCK = 3
_NAME_BUFFER = 64
_LOCATION_BUFFER = 32  # ORM_LOCATION_SIZE
_SERIAL_BUFFER = 128  # ORM_SERIAL_SIZE

# Bumped by every discovery. A board of an earlier one acts only when the
# latest found it again: the same product at the same location, with the
# same serial number; else it refuses to act.
_generation = 0
# The latest discovery's boards by location.
_current: dict[str, Board] = {}


def _integer(value: Any, what: str) -> int:
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}") from None


def _in_range(value: Any, what: str, limit: int) -> int:
    """value as an int in 0..limit, else ValueError."""
    number = _integer(value, what)
    if not 0 <= number <= limit:
        raise ValueError(f"{what} must be 0 to {limit}, not {number}")
    return number


def _check(status: int) -> None:
    if status != errors.SUCCESS:
        raise errors.error_for(status)


def _text(function: Callable[..., int], index: int, size: int) -> str | None:
    """A board's location or serial number; None when the board has left."""
    buffer = ctypes.create_string_buffer(size)
    status = function(index, size, buffer)
    if status == errors.NOT_CONNECTED:
        return None
    if status == errors.REQUEST_FAILED:
        return ""  # a serial number that cannot be read counts as none
    _check(status)
    return buffer.value.decode("ascii", errors="replace")


def boards() -> list[Board]:
    """Finds the attached boards: a Board for each, in the library's order.

    The order is the library's fixed product order, then within a product
    the order of the boards' locations (bus, then hub ports): the same
    wiring gives the same indices, whatever order the boards were plugged
    in. Every call renumbers the boards: a Board of an earlier call that
    this one finds again (same product at the same location, same serial
    number) acts on its new index; any other raises StaleBoardError rather
    than drive whichever board now has its index. A board that leaves during
    the search is left out.

    Raises NoMasterPortError, NoDictionaryError or HostFailedError when the
    search itself fails: an empty list always means the host was asked and
    no board is attached.
    """
    global _generation, _current
    with lock:
        _generation += 1
        _current = {}
        count = _lib.queryDevices()
        if count < 0:
            raise errors.error_for(count)
        found = []
        for index in range(count):
            product = ctypes.c_uint16()
            name = ctypes.create_string_buffer(_NAME_BUFFER)
            dio_bytes = ctypes.c_uint8()
            counter_blocks = ctypes.c_uint8()
            status = _lib.queryDeviceInfo(
                index,
                ctypes.byref(product),
                _NAME_BUFFER - 1,
                name,
                ctypes.byref(dio_bytes),
                ctypes.byref(counter_blocks),
            )
            if status == errors.NOT_CONNECTED:
                continue
            _check(status)
            location = _text(_lib.queryDeviceLocation, index, _LOCATION_BUFFER)
            serial = _text(_lib.queryDeviceSerial, index, _SERIAL_BUFFER)
            if location is None or serial is None:
                continue
            board = Board(
                index,
                product.value,
                name.value.decode("ascii", errors="replace"),
                dio_bytes.value,
                counter_blocks.value,
                _generation,
                location,
                serial,
            )
            _current[location] = board
            found.append(board)
        return found


def board(
    name: int | str | None = None,
    *,
    location: str | None = None,
    serial: str | None = None,
    index: int | None = None,
) -> Board:
    """Finds the attached boards and gives the one named, as ormctl names
    boards: an index (``0`` or ``index=0``), a location (``"1-2.3"`` or
    ``location="1-2.3"``: where it is plugged) or a serial number
    (``"serial:ABC123"`` or ``serial="ABC123"``). Exactly one name.

    Raises LookupError, listing the boards attached, when no board or more
    than one has that name.
    """
    given = [value for value in (name, location, serial, index) if value is not None]
    if len(given) != 1:
        raise TypeError("name one board: an index, a location or a serial number")
    if isinstance(name, str):
        if name.startswith("serial:"):
            serial = name[len("serial:") :]
        elif "-" in name:
            location = name
        else:
            index = _integer(int(name), "index")
    elif name is not None:
        index = _integer(name, "index")
    found = boards()
    if location is not None:
        shown, matches = location, [b for b in found if b.location == location]
    elif serial is not None:
        shown, matches = f"serial:{serial}", [b for b in found if b.serial == serial]
    else:
        shown, matches = str(index), [b for b in found if b.index == index]
    if len(matches) == 1:
        return matches[0]
    why = "no board has that name" if not matches else f"{len(matches)} boards have that name"
    attached = "; ".join(
        f"{b.index} ({b.name or '?'}) at {b.location}" + (f", serial:{b.serial}" if b.serial else "")
        for b in found
    )
    raise LookupError(f"board {shown}: {why}; attached: {attached or 'none'}")


class Board:
    """One board found by boards().

    ``index`` is its place in the library's table, ``product_id`` its USB
    product ID, ``name`` its model's name (empty for a product the library's
    catalogue lacks), ``dio_bytes`` its digital lines in bytes of eight (line
    n is bit n % 8 of byte n // 8) and ``counter_blocks`` its 8254 counter
    blocks (three counters each).

    Values out of range for the board raise ValueError before anything is
    sent; failures reported by the library raise ormlink.Error subclasses.
    """

    __slots__ = (
        "_index",
        "_product_id",
        "_name",
        "_dio_bytes",
        "_counter_blocks",
        "_generation",
        "_location",
        "_serial",
    )

    def __init__(
        self,
        index: int,
        product_id: int,
        name: str,
        dio_bytes: int,
        counter_blocks: int,
        generation: int,
        location: str = "",
        serial: str = "",
    ) -> None:
        self._index = index
        self._product_id = product_id
        self._name = name
        self._dio_bytes = dio_bytes
        self._counter_blocks = counter_blocks
        self._generation = generation
        self._location = location
        self._serial = serial

    @property
    def location(self) -> str:
        """Where the board is plugged, as sysfs and udev write it: "1-2.3" is
        port 3 of the hub on port 2 of bus 1's root hub. It stays the same
        when the board leaves and comes back at its port."""
        return self._location

    @property
    def serial(self) -> str:
        """The board's serial number ('' when it has none)."""
        return self._serial

    @property
    def index(self) -> int:
        """The board's index in the library's table."""
        return self._index

    @property
    def product_id(self) -> int:
        """The board's USB product ID."""
        return self._product_id

    @property
    def name(self) -> str:
        """The model's name ('' when the library's catalogue lacks the product)."""
        return self._name

    @property
    def dio_bytes(self) -> int:
        """How many bytes of eight digital lines the board has."""
        return self._dio_bytes

    @property
    def counter_blocks(self) -> int:
        """How many 8254 counter blocks the board has."""
        return self._counter_blocks

    @property
    def line_count(self) -> int:
        """How many digital lines the board has (8 x dio_bytes)."""
        return 8 * self._dio_bytes

    def __repr__(self) -> str:
        return (
            f"<ormlink.Board {self._index}: {self._name or '?'} (product 0x{self._product_id:04x}),"
            f" {self._dio_bytes} DIO bytes, {self._counter_blocks} counter blocks,"
            f" at {self._location or '?'}>"
        )

    # -- calls into the library -------------------------------------------

    def _call(self, function: Callable[..., int], *args: Any) -> None:
        """Runs one library call for this board, under the package's lock."""
        with lock:
            self._check_current()
            _check(function(self._index, *args))

    def _check_current(self) -> None:
        if self._generation == _generation:
            return
        again = _current.get(self._location)
        if (
            again is None
            or again._product_id != self._product_id
            or again._serial != self._serial
        ):
            raise errors.stale_board_error()
        self._index = again._index  # found again by the latest discovery
        self._generation = _generation

    def _need_lines(self) -> None:
        if self._dio_bytes == 0:
            raise errors.error_for(errors.NOT_SUPPORTED)

    def _line(self, line: Any) -> int:
        self._need_lines()
        number = _integer(line, "line")
        if not 0 <= number < self.line_count:
            raise errors.error_for(errors.BAD_BIT_INDEX)
        return number

    def _byte(self, byte: Any) -> int:
        self._need_lines()
        number = _integer(byte, "byte")
        if not 0 <= number < self._dio_bytes:
            raise errors.error_for(errors.BAD_BYTE_INDEX)
        return number

    def _image(self, value: Any, what: str) -> ctypes.Array[ctypes.c_uint8]:
        """value (all lines, line 0 = bit 0) as the board's DIO image."""
        number = _in_range(value, what, (1 << self.line_count) - 1)
        return (ctypes.c_uint8 * self._dio_bytes).from_buffer_copy(
            number.to_bytes(self._dio_bytes, "little")
        )

    # -- digital lines ----------------------------------------------------

    @property
    def lines(self) -> int:
        """All digital lines as one int: line n is bit n (byte 0 is the low byte).

        Reading gives the latch of each output byte and the level of each
        input byte; assigning writes the output latches of every byte.
        """
        self._need_lines()
        image = (ctypes.c_uint8 * self._dio_bytes)()
        self._call(_lib.DIO_ReadAll, image)
        return int.from_bytes(bytes(image), "little")

    @lines.setter
    def lines(self, value: int) -> None:
        self._need_lines()
        self._call(_lib.DIO_WriteAll, self._image(value, "lines"))

    def read_line(self, line: int) -> bool:
        """The level of line ``line`` (0 to line_count - 1)."""
        bit = ctypes.c_bool()
        self._call(_lib.DIO_Read1, self._line(line), ctypes.byref(bit))
        return bit.value

    def write_line(self, line: int, value: int | bool) -> None:
        """Sets the latch of line ``line`` to ``value`` (0/1 or a bool).

        The board's image is read, changed and written back; other threads
        using this package cannot come in between.
        """
        number = self._line(line)
        bit = ctypes.c_bool(bool(_in_range(value, "line value", 1)))
        self._call(_lib.DIO_Write1, number, ctypes.byref(bit))

    def read_byte(self, byte: int) -> int:
        """Lines 8 x byte to 8 x byte + 7 as an int (line 8 x byte is bit 0)."""
        data = ctypes.c_uint8()
        self._call(_lib.DIO_Read8, self._byte(byte), ctypes.byref(data))
        return data.value

    def write_byte(self, byte: int, value: int) -> None:
        """Sets the latches of byte ``byte`` to ``value`` (0 to 255)."""
        number = self._byte(byte)
        data = ctypes.c_uint8(_in_range(value, "byte value", 0xFF))
        self._call(_lib.DIO_Write8, number, ctypes.byref(data))

    def configure(self, output_mask: int, initial: int = 0, tristate: bool = False) -> None:
        """Sets which bytes of lines are outputs.

        Bit i of ``output_mask`` makes byte i (lines 8i to 8i + 7) an output;
        ``initial`` gives the lines' latches (as for ``lines``); ``tristate``
        releases every line, whatever the mask.
        """
        self._need_lines()
        mask = _in_range(output_mask, "output mask", (1 << min(self._dio_bytes, 8)) - 1)
        image = self._image(initial, "initial")
        self._call(_lib.dioConfig, bool(tristate), mask, image)

    # -- events -----------------------------------------------------------

    def watch(
        self,
        interval: float = 0.01,
        lines: int | None = None,
        counters: "list[tuple[int, ...]] | tuple" = (),
        queue: int = 1024,
    ) -> "ormlink.watch.Watch":
        """A watch of this board's lines (``lines``: a mask, bit n line n;
        default every line) and counters (``(block, counter)``, or ``(block,
        counter, mode, load)`` for a counter in mode 2 or 3), polled every
        ``interval`` seconds; at most ``queue`` events wait (the oldest go
        first). It follows the board by where it is plugged. Iterate it, or
        ``async for`` it; use it as a context manager."""
        from ormlink.watch import Watch

        if lines is None:
            lines = (1 << self.line_count) - 1
        return Watch(self._location, interval, lines, counters, queue)

    def measure_frequency(
        self, block: int, counter: int, gate: float = 1.0, interval: float = 0.01
    ) -> "ormlink.watch.Measurement":
        """The frequency (Hz, with its uncertainty) a counter counts, from its
        counts over ``gate`` seconds."""
        from ormlink.watch import measure_frequency

        return measure_frequency(self._location, block, counter, gate, interval)

    def measure_period(
        self, line: int, periods: int = 10, timeout: float = 60.0, interval: float = 0.001
    ) -> "ormlink.watch.Measurement":
        """The period (s, with its uncertainty) of a line's signal, timed
        between its edges; for slow signals, where counting is coarse."""
        from ormlink.watch import measure_period

        return measure_period(self._location, line, periods, timeout, interval)

    # -- counters ---------------------------------------------------------

    def counter(self, block: int, number: int) -> Counter:
        """Counter ``number`` (0 to 2) of 8254 block ``block``."""
        if self._counter_blocks == 0:
            raise errors.error_for(errors.NOT_SUPPORTED)
        block = _integer(block, "block")
        number = _integer(number, "counter")
        if not 0 <= block < self._counter_blocks:
            raise errors.error_for(errors.BAD_BLOCK_INDEX)
        if not 0 <= number < COUNTERS_PER_BLOCK:
            raise errors.error_for(errors.BAD_COUNTER_INDEX)
        return Counter(self, block, number)


class Counter:
    """One 8254 counter of a board (from Board.counter).

    Counts are 16 bits wide, binary, written and read low byte first. Modes
    are the 8254's, 0 to 5.
    """

    __slots__ = ("_board", "_block", "_number")

    def __init__(self, board: Board, block: int, number: int) -> None:
        self._board = board
        self._block = block
        self._number = number

    @property
    def board(self) -> Board:
        """The board the counter belongs to."""
        return self._board

    @property
    def block(self) -> int:
        """The counter's block."""
        return self._block

    @property
    def number(self) -> int:
        """The counter's number in its block (0 to 2)."""
        return self._number

    def __repr__(self) -> str:
        return f"<ormlink.Counter {self._number} of block {self._block} of board {self._board.index}>"

    def set_mode(self, mode: int) -> None:
        """Sets the counter's mode (0 to 5) without loading a count."""
        checked = _in_range(mode, "mode", MAX_MODE)
        self._board._call(_lib.CTR_8254Mode, self._block, self._number, checked)

    def load(self, mode: int, count: int) -> None:
        """Sets the counter's mode (0 to 5) and loads ``count`` (0 to 65535;
        0 counts 65536)."""
        checked_mode = _in_range(mode, "mode", MAX_MODE)
        checked_count = _in_range(count, "count", MAX_COUNT)
        self._board._call(
            _lib.CTR_8254ModeLoad, self._block, self._number, checked_mode, checked_count
        )

    def read(self) -> int:
        """The counter's present count."""
        value = ctypes.c_uint16()
        self._board._call(_lib.CTR_8254Read, self._block, self._number, ctypes.byref(value))
        return value.value
