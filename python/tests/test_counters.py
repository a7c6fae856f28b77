# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""8254 counters: mode, load and read, on the wire and on the board."""

import pytest

import ormlink
from conftest import Request

COUNTER_READ, COUNTER_MODE, COUNTER_MODE_LOAD = 0x20, 0x21, 0x23


def control_word(counter: int, mode: int) -> int:
    return counter << 6 | 0x30 | mode << 1


def test_counter_mode_load_and_read(bus):
    tavro = bus.plug(0x8001)
    (board,) = ormlink.boards()
    counter = board.counter(2, 1)

    counter.load(2, 0x1234)  # rate generator
    assert bus.requests(tavro)[-1] == Request(
        0x40, COUNTER_MODE_LOAD, control_word(1, 2) << 8 | 2, 0x1234, b"", False
    )
    assert bus.counter(tavro, 2, 1)[0] == 2
    bus.tick(1 + 0x34)  # one clock loads the count, then one a clock
    assert counter.read() == 0x1200
    assert bus.requests(tavro)[-1] == Request(0xC0, COUNTER_READ, 1 << 8 | 2, 0, b"\x00\x12", False)

    board.counter(0, 2).set_mode(5)
    assert bus.requests(tavro)[-1] == Request(
        0x40, COUNTER_MODE, control_word(2, 5) << 8 | 0, 0, b"", False
    )
    assert bus.counter(tavro, 0, 2)[0] == 5
    assert bus.counter(tavro, 2, 1)[0] == 2  # the other counters keep theirs


def test_a_full_range_count_reads_back_whole(bus):
    tavro = bus.plug(0x8001)
    (board,) = ormlink.boards()
    counter = board.counter(0, 0)
    counter.load(0, 0xFFFF)  # mode 0 counts down from the count
    bus.tick(1 + 0xFE)
    assert counter.read() == 0xFF01
    assert bus.counter(tavro, 0, 0) == (0, 0xFF01)


def test_a_failed_counter_request_raises_with_the_host_status_byte(bus):
    bus.plug_stalling(0x8001)
    (board,) = ormlink.boards()

    # A stall is the host status 0xe000404f: its low byte is positive as a
    # signed byte, and still a failure.
    for action in (
        lambda: board.counter(0, 0).read(),
        lambda: board.counter(1, 2).set_mode(3),
        lambda: board.counter(2, 0).load(3, 100),
    ):
        with pytest.raises(ormlink.RequestFailedError) as raised:
            action()
        assert raised.value.status == 0x4F
        assert str(raised.value) == "The board's request failed with host status byte 0x4f."

    # The digital calls report any failed request as -128.
    with pytest.raises(ormlink.RequestFailedError) as raised:
        board.lines
    assert (raised.value.status, str(raised.value)) == (
        -128,
        "The board did not carry out the request.",
    )
