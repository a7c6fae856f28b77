# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""Discovery: which boards, in what order, with what fields; renumbering."""

import os

import pytest

import ormlink

VENDOR = int(os.environ.get("ORM_VENDOR_ID", "0xFFF0"), 0)


def fields(board: ormlink.Board) -> tuple:
    return (board.index, board.product_id, board.name, board.dio_bytes, board.counter_blocks)


def test_boards_come_in_product_order_with_their_fields(bus):
    bus.plug(0x8030)  # Brodny
    bus.plug(0x8001)  # Tavro
    bus.plug(0xC001)  # Mirsk
    bus.plug(0x8030)  # a second Brodny
    bus.plug(0x8001, vendor=VENDOR ^ 0x1)  # another maker's board: not ours

    assert [fields(b) for b in ormlink.boards()] == [
        (0, 0x8001, "Tavro", 4, 3),
        (1, 0xC001, "Mirsk", 0, 0),
        (2, 0x8030, "Brodny", 2, 0),
        (3, 0x8030, "Brodny", 2, 0),
    ]


def test_no_board_attached_gives_an_empty_list(bus):
    assert ormlink.boards() == []


def test_a_board_found_again_at_its_location_is_the_same_board(bus):
    brodny = bus.plug(0x8030)
    (old,) = ormlink.boards()
    assert old.index == 0
    tavro = bus.plug(0x8001)
    current = ormlink.boards()  # the Tavro takes index 0, the Brodny moves to 1
    assert [b.name for b in current] == ["Tavro", "Brodny"]

    old.write_byte(0, 0xA5)  # found again at its location: it drives index 1
    assert old.index == 1
    assert bus.dio(brodny)[2] == bytes([0xA5, 0x00])
    assert bus.requests(tavro) == []


def test_boards_of_an_earlier_discovery_not_found_again_refuse_to_act(bus):
    brodny = bus.plug(0x8030)
    (old,) = ormlink.boards()
    bus.unplug(brodny)
    bus.plug_at(0x8001, old.location)  # another model at its port
    (current,) = ormlink.boards()
    assert current.name == "Tavro" and current.location == old.location

    for act in (lambda: old.lines, lambda: old.write_byte(0, 0xFF), lambda: old.read_line(1)):
        with pytest.raises(ormlink.StaleBoardError) as raised:
            act()
        assert isinstance(raised.value, ormlink.BadDeviceIndexError)
        assert raised.value.status == -3


def test_boards_have_a_location_and_a_serial_number_and_follow_location_order(bus):
    second = bus.plug_at(0x8001, "1-2.3", "T-23")
    first = bus.plug_at(0x8001, "1-2.1")
    found = ormlink.boards()
    assert [(b.index, b.location, b.serial) for b in found] == [
        (0, "1-2.1", ""),
        (1, "1-2.3", "T-23"),
    ]

    for name in ("1-2.3", "serial:T-23"):
        chosen = ormlink.board(name)
        assert (chosen.location, chosen.serial) == ("1-2.3", "T-23")
    assert ormlink.board(location="1-2.1").index == 0
    assert ormlink.board(serial="T-23").index == 1
    assert ormlink.board(index=1).location == "1-2.3"
    ormlink.board(location="1-2.3").lines = 0x0F
    assert bus.dio(second)[2][0] == 0x0F and bus.requests(first) == []

    for name in ("1-9", "serial:none"):
        with pytest.raises(LookupError, match="attached: 0 \\(Tavro\\) at 1-2.1; 1"):
            ormlink.board(name)
    with pytest.raises(TypeError):
        ormlink.board("1-2.1", serial="T-23")
