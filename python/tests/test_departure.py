# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""A board unplugged in the middle of a session."""

import pytest

import ormlink


def test_an_unplugged_board_raises_not_connected_and_the_others_keep_working(bus):
    tavro = bus.plug(0x8001)
    brodny = bus.plug(0x8030)
    board, other = ormlink.boards()
    assert board.lines == 0

    bus.unplug(tavro)

    for action in (
        lambda: board.lines,
        lambda: board.read_line(5),
        lambda: board.write_byte(1, 0x0F),
        lambda: setattr(board, "lines", 1),
        lambda: board.counter(0, 0).read(),
        lambda: board.counter(1, 1).load(2, 10),
    ):
        with pytest.raises(ormlink.NotConnectedError) as raised:
            action()
        assert (raised.value.status, str(raised.value)) == (-4, "The board has left the bus.")
    assert len(bus.requests(tavro)) == 1  # nothing sent after the unplug

    other.write_byte(1, 0x3C)
    assert bus.dio(brodny)[2] == bytes([0x00, 0x3C])
    assert [b.name for b in ormlink.boards()] == ["Brodny"]
