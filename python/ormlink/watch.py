# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""Event watches: a board's line edges and counter totals as timestamped
events, from the library's watch (ormlink_events.h).

    with board.watch(interval=0.01, lines=0x0F, counters=[(0, 1)]) as watch:
        for event in watch:
            print(event.seq, event.kind, event.line, event.rising, event.total)

A watch polls the board in the library's own thread; the package adds no
thread: iterating waits in the library, ``async for`` waits on the watch's
file descriptor through the event loop. The watch names its board by where
it is plugged, so it follows the board when it leaves and comes back
(``departed`` and ``arrived`` events, then its ``state`` again).
"""

from __future__ import annotations

import asyncio
import ctypes
import datetime
from dataclasses import dataclass
from typing import AsyncIterator, Iterable, Iterator, Sequence

from ormlink import errors
from ormlink._library import library as _lib

UInt8 = ctypes.c_uint8
UInt16 = ctypes.c_uint16
UInt32 = ctypes.c_uint32
SInt32 = ctypes.c_int32
Int64 = ctypes.c_int64
UInt64 = ctypes.c_uint64

KINDS = {1: "state", 2: "edge", 3: "counter", 4: "departed", 5: "arrived", 6: "lost"}
_SOURCE_COUNTER = 2
# How long one wait in the library lasts when iterating, so that Ctrl-C is
# seen this soon (milliseconds).
_WAIT_MS = 200
_BATCH = 64


class _Counter(ctypes.Structure):
    _fields_ = [
        ("block", UInt8),
        ("counter", UInt8),
        ("mode", UInt8),
        ("reserved0", UInt8),
        ("load", UInt32),
        ("max_rate_hz", ctypes.c_double),
    ]


class _Config(ctypes.Structure):
    _fields_ = [
        ("size", UInt32),
        ("queue_size", UInt32),
        ("location", ctypes.c_char_p),
        ("serial", ctypes.c_char_p),
        ("interval_ns", Int64),
        ("lines", UInt64),
        ("counters", ctypes.POINTER(_Counter)),
        ("counter_count", UInt32),
        ("reserved0", UInt32),
        ("reserved", UInt64 * 4),
    ]


class _Event(ctypes.Structure):
    _fields_ = [
        ("size", UInt32),
        ("kind", UInt8),
        ("source", UInt8),
        ("late", UInt8),
        ("ambiguous", UInt8),
        ("rising", UInt8),
        ("line", UInt8),
        ("block", UInt8),
        ("counter", UInt8),
        ("raw", UInt16),
        ("reserved0", UInt16),
        ("seq", UInt64),
        ("line_seq", UInt64),
        ("t_mono_ns", Int64),
        ("t_utc_ns", Int64),
        ("gap_ns", Int64),
        ("span_ns", Int64),
        ("total", UInt64),
        ("lines", UInt64),
        ("lines_mask", UInt64),
        ("lost", UInt64),
        ("reserved", UInt64 * 4),
    ]


class _Measurement(ctypes.Structure):
    _fields_ = [
        ("value", ctypes.c_double),
        ("uncertainty", ctypes.c_double),
        ("elapsed_ns", Int64),
        ("count", UInt64),
    ]


_SInt8 = ctypes.c_int8
_PROTOTYPES = {
    "ormWatchConfigInit": (None, (ctypes.POINTER(_Config),)),
    "ormWatchOpen": (_SInt8, (ctypes.POINTER(_Config), ctypes.POINTER(ctypes.c_void_p))),
    "ormWatchClose": (None, (ctypes.c_void_p,)),
    "ormWatchFd": (ctypes.c_int, (ctypes.c_void_p,)),
    "ormWatchRead": (
        _SInt8,
        (ctypes.c_void_p, ctypes.POINTER(_Event), UInt32, UInt32, SInt32, ctypes.POINTER(UInt32)),
    ),
    "ormFrequencyFromEvents": (
        _SInt8,
        (ctypes.POINTER(_Event), ctypes.POINTER(_Event), ctypes.POINTER(_Measurement)),
    ),
    "ormPeriodFromEdges": (
        _SInt8,
        (ctypes.POINTER(_Event), UInt32, UInt32, ctypes.POINTER(_Measurement)),
    ),
    "ormMeasureFrequency": (
        _SInt8,
        (ctypes.POINTER(_Config), Int64, ctypes.POINTER(_Measurement)),
    ),
    "ormMeasurePeriod": (
        _SInt8,
        (ctypes.POINTER(_Config), UInt32, Int64, ctypes.POINTER(_Measurement)),
    ),
}


def _call(name: str):
    """The library's function, declared at its first use (an older library
    without watches fails here, not at import)."""
    function = getattr(_lib, name)
    restype, argtypes = _PROTOTYPES[name]
    function.restype = restype
    function.argtypes = argtypes
    return function


def _check(status: int) -> None:
    if status != 0:
        raise errors.error_for(status)


class Event:
    """One event of a watch. ``kind`` is 'state', 'edge', 'counter',
    'departed', 'arrived' or 'lost'. Times: ``t_mono_ns`` (the monotonic
    clock, as time.monotonic_ns), ``t_utc`` (an aware datetime in UTC) and
    ``gap_ns`` (the time since the previous poll: a change happened within
    it). ``late``: the poll came more than 1.5 x the interval after the
    previous one. Edges: ``line``, ``rising``, ``line_seq``. Counters (and a
    counter's state): ``block``, ``counter``, ``raw`` (the 16-bit count),
    ``total`` (pulses since the watch began), ``ambiguous`` (the total may be
    short by whole wraps). A lines' state: ``lines`` (bit n: line n).
    ``lost``: how many events were dropped (the oldest)."""

    __slots__ = ("_event",)

    def __init__(self, event: _Event) -> None:
        self._event = event

    def _get(self, name: str):
        return getattr(self._event, name)

    seq = property(lambda self: self._event.seq)
    kind = property(lambda self: KINDS.get(self._event.kind, "unknown"))
    t_mono_ns = property(lambda self: self._event.t_mono_ns)
    gap_ns = property(lambda self: self._event.gap_ns)
    late = property(lambda self: self._event.late != 0)
    line_seq = property(lambda self: self._event.line_seq)
    lost = property(lambda self: self._event.lost)

    @property
    def t_utc(self) -> datetime.datetime:
        seconds, nanos = divmod(self._event.t_utc_ns, 1_000_000_000)
        return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc) + datetime.timedelta(
            microseconds=nanos // 1000
        )

    @property
    def line(self) -> int | None:
        return self._event.line if self.kind == "edge" else None

    @property
    def rising(self) -> bool | None:
        return self._event.rising != 0 if self.kind == "edge" else None

    def _is_counter(self) -> bool:
        return self._event.source == _SOURCE_COUNTER

    @property
    def block(self) -> int | None:
        return self._event.block if self._is_counter() else None

    @property
    def counter(self) -> int | None:
        return self._event.counter if self._is_counter() else None

    @property
    def raw(self) -> int | None:
        return self._event.raw if self._is_counter() else None

    @property
    def total(self) -> int | None:
        return self._event.total if self._is_counter() else None

    @property
    def ambiguous(self) -> bool | None:
        return self._event.ambiguous != 0 if self.kind == "counter" else None

    @property
    def lines(self) -> int | None:
        if self.kind == "state" and not self._is_counter():
            return self._event.lines
        return None

    def __repr__(self) -> str:
        fields = [f"seq={self.seq}", f"kind={self.kind!r}", f"t_mono_ns={self.t_mono_ns}"]
        if self.kind == "edge":
            fields += [f"line={self.line}", f"rising={self.rising}"]
        if self._is_counter():
            fields += [f"block={self.block}", f"counter={self.counter}", f"raw={self.raw}",
                       f"total={self.total}"]
        if self.lines is not None:
            fields.append(f"lines={self.lines:#x}")
        if self.late:
            fields.append("late=True")
        return f"Event({', '.join(fields)})"


@dataclass(frozen=True)
class Measurement:
    """A frequency (Hz) or period (s), +/- ``uncertainty`` in the same unit,
    over ``elapsed_ns``, resting on ``count`` counts or periods."""

    value: float
    uncertainty: float
    elapsed_ns: int
    count: int


def _measurement(result: _Measurement) -> Measurement:
    return Measurement(result.value, result.uncertainty, result.elapsed_ns, result.count)


def frequency(first: Event, last: Event) -> Measurement:
    """The frequency a counter counted between two of its events (or states)
    of one watch: (last.total - first.total) / elapsed, +/- one count and the
    reads' spans."""
    result = _Measurement()
    _check(_call("ormFrequencyFromEvents")(first._event, last._event, result))
    return _measurement(result)


def period(events: Iterable[Event]) -> Measurement:
    """The period of one line's signal from its edge events (other events are
    skipped): the edges of the first edge's direction, +/- a poll gap."""
    chosen = [e for e in events if e.kind == "edge"]
    array = (_Event * max(1, len(chosen)))(*(e._event for e in chosen))
    result = _Measurement()
    _check(_call("ormPeriodFromEdges")(array, len(chosen), ctypes.sizeof(_Event), result))
    return _measurement(result)


def _config(
    location: str,
    interval: float,
    lines: int,
    counters: Sequence[tuple[int, ...]],
    queue: int,
) -> tuple[_Config, object]:
    """The library's record (and what it points to, to keep alive)."""
    config = _Config()
    _call("ormWatchConfigInit")(config)
    entries = (_Counter * max(1, len(counters)))()
    for entry, named in zip(entries, counters):
        block, number, *rest = named
        entry.block, entry.counter = block, number
        if rest:  # (block, counter, mode, load)
            entry.mode = rest[0]
            entry.load = rest[1] if len(rest) > 1 else 0
    location_bytes = location.encode()
    config.location = location_bytes
    config.interval_ns = round(interval * 1e9)
    config.lines = lines
    config.counters = entries if counters else None
    config.counter_count = len(counters)
    config.queue_size = queue
    return config, (entries, location_bytes)


class Watch:
    """A running watch: iterate it (``for``), or ``async for`` it; a context
    manager that closes it. ``read(timeout)`` takes what is queued;
    ``fileno()`` is readable while events wait."""

    def __init__(
        self,
        location: str,
        interval: float = 0.01,
        lines: int = 0,
        counters: Sequence[tuple[int, ...]] = (),
        queue: int = 1024,
    ) -> None:
        if not isinstance(interval, (int, float)) or not interval > 0:
            raise ValueError(f"interval must be a number of seconds above 0, not {interval!r}")
        config, self._keep = _config(location, float(interval), lines, list(counters), queue)
        handle = ctypes.c_void_p()
        _check(_call("ormWatchOpen")(config, ctypes.byref(handle)))
        self._handle = handle
        self._events = (_Event * _BATCH)()
        self._pending: list[Event] = []

    def close(self) -> None:
        if getattr(self, "_handle", None):
            _call("ormWatchClose")(self._handle)
            self._handle = ctypes.c_void_p()

    def __enter__(self) -> "Watch":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()

    def fileno(self) -> int:
        return _call("ormWatchFd")(self._handle)

    def read(self, timeout: float | None = 0) -> list[Event]:
        """The events queued (oldest first), waiting up to ``timeout`` seconds
        for the first (None: as long as it takes); [] when none came."""
        if not self._handle:
            raise ValueError("the watch is closed")
        if timeout is None:
            wait = -1
        else:
            wait = max(0, min(round(timeout * 1000), 3_600_000))
        count = UInt32()
        _check(
            _call("ormWatchRead")(
                self._handle, self._events, _BATCH, ctypes.sizeof(_Event), wait, ctypes.byref(count)
            )
        )
        out = []
        for n in range(count.value):
            copy = _Event()
            ctypes.pointer(copy)[0] = self._events[n]
            out.append(Event(copy))
        return out

    def __iter__(self) -> Iterator[Event]:
        while self._handle:
            if not self._pending:
                self._pending = self.read(_WAIT_MS / 1000)
                continue
            yield self._pending.pop(0)

    async def __aiter__(self) -> AsyncIterator[Event]:
        loop = asyncio.get_running_loop()
        fd = self.fileno()
        while self._handle:
            events = self.read(0)
            if not events:
                ready = loop.create_future()
                loop.add_reader(fd, lambda: ready.done() or ready.set_result(None))
                try:
                    await ready
                finally:
                    loop.remove_reader(fd)
                continue
            for event in events:
                yield event


def measure_frequency(
    location: str, block: int, counter: int, gate: float = 1.0, interval: float = 0.01,
    mode: int = 0, load: int = 0,
) -> Measurement:
    """Counts a counter's pulses over ``gate`` seconds (a watch of its own)."""
    config, keep = _config(location, interval, 0, [(block, counter, mode, load)], 1024)
    result = _Measurement()
    _check(_call("ormMeasureFrequency")(config, round(gate * 1e9), result))
    del keep
    return _measurement(result)


def measure_period(
    location: str, line: int, periods: int = 10, timeout: float = 60.0, interval: float = 0.001
) -> Measurement:
    """Times ``periods`` periods of a line's signal between its edges."""
    config, keep = _config(location, interval, 1 << line, [], 1024)
    result = _Measurement()
    _check(_call("ormMeasurePeriod")(config, periods, round(timeout * 1e9), result))
    del keep
    return _measurement(result)
