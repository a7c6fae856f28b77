# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""Board.watch: events by iteration and by ``async for`` (through the
watch's file descriptor), and the frequency and period helpers on them."""

import asyncio
import datetime

import pytest

import ormlink


def take(events, wanted, kinds=("edge", "counter")):
    """Events of the given kinds until `wanted` of them came."""
    out = []
    for event in events:
        if event.kind in kinds:
            out.append(event)
        if len(out) == wanted:
            return out
    return out


def test_iterating_a_watch_gives_the_state_then_edges(bus):
    tavro = bus.plug(0x8001)
    (board,) = ormlink.boards()
    with board.watch(interval=0.002, lines=0x0F) as watch:
        events = iter(watch)
        state = next(events)
        assert (state.kind, state.seq, state.lines) == ("state", 1, 0)
        assert state.t_utc.tzinfo == datetime.timezone.utc
        bus.set_inputs(tavro, bytes([0x05, 0xF0, 0, 0]))  # lines 4-7 of byte 1 not watched
        edges = take(events, 2)
        bus.set_inputs(tavro, bytes([0x04, 0, 0, 0]))
        edges += take(events, 1)
    assert [(e.line, e.rising) for e in edges] == [(0, True), (2, True), (0, False)]
    assert [e.seq for e in edges] == [2, 3, 4]
    assert [e.line_seq for e in edges] == [1, 1, 2]
    assert all(e.gap_ns > 0 and e.t_mono_ns > state.t_mono_ns for e in edges)
    assert edges[0].raw is None and edges[0].total is None


def test_async_for_waits_on_the_descriptor(bus):
    tavro = bus.plug(0x8001)
    (board,) = ormlink.boards()

    async def watch_two_edges():
        with board.watch(interval=0.002, lines=0x1) as watch:
            seen = []
            async for event in watch:
                seen.append(event)
                if event.kind == "state":
                    # Another task drives the line while this one waits.
                    loop = asyncio.get_running_loop()
                    loop.call_later(0.05, bus.set_inputs, tavro, bytes([1, 0, 0, 0]))
                    loop.call_later(0.15, bus.set_inputs, tavro, bytes([0, 0, 0, 0]))
                if sum(e.kind == "edge" for e in seen) == 2:
                    return seen

    seen = asyncio.run(asyncio.wait_for(watch_two_edges(), 30))
    assert [(e.kind, e.rising) for e in seen if e.kind == "edge"] == [("edge", True), ("edge", False)]


def test_counter_totals_and_the_frequency_helper(bus):
    tavro = bus.plug(0x8001)
    (board,) = ormlink.boards()
    board.counter(0, 1).load(0, 1000)
    bus.tick(1)  # one clock loads the count
    with board.watch(interval=0.002, lines=0, counters=[(0, 1)]) as watch:
        events = iter(watch)
        first = next(events)
        assert (first.kind, first.block, first.counter, first.raw, first.total) == (
            "state", 0, 1, 1000, 0)
        bus.tick(300)
        (second,) = take(events, 1)
        bus.tick(1500)  # through 0: on from 0xFFFF
        (third,) = take(events, 1)
    assert (second.raw, second.total, second.ambiguous) == (700, 300, False)
    assert (third.raw, third.total) == ((700 - 1500) % 65536, 1800)
    measured = ormlink.frequency(first, third)
    elapsed = (third.t_mono_ns - first.t_mono_ns) / 1e9
    assert measured.count == 1800
    assert measured.value == pytest.approx(1800 / elapsed, rel=0.01)
    assert measured.uncertainty > 0
    with pytest.raises(ormlink.Error):
        ormlink.frequency(third, first)  # last before first


def test_period_helper_times_the_edges(bus):
    tavro = bus.plug(0x8001)
    (board,) = ormlink.boards()
    with board.watch(interval=0.002, lines=0x1) as watch:
        events = iter(watch)
        next(events)
        edges = []
        for level in (1, 0, 1, 0, 1):
            bus.set_inputs(tavro, bytes([level, 0, 0, 0]))
            edges += take(events, 1)
    measured = ormlink.period(edges)
    rising = [e for e in edges if e.rising]
    assert measured.count == 2
    assert measured.value == pytest.approx((rising[-1].t_mono_ns - rising[0].t_mono_ns) / 2e9)
    with pytest.raises(ormlink.Error):
        ormlink.period(edges[:1])


@pytest.mark.parametrize("arguments", [{"interval": 0}, {"interval": -1}, {"queue": 0},
                                       {"lines": 1 << 40}, {"counters": [(9, 0)]}])
def test_a_bad_watch_is_refused(bus, arguments):
    bus.plug(0x8001)
    (board,) = ormlink.boards()
    with pytest.raises((ValueError, ormlink.Error)):
        board.watch(**arguments)
