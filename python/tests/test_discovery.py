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


def test_boards_of_an_earlier_discovery_refuse_to_act(bus):
    brodny = bus.plug(0x8030)
    (old,) = ormlink.boards()
    assert old.index == 0
    tavro = bus.plug(0x8001)
    current = ormlink.boards()  # the Tavro takes index 0, the Brodny moves to 1
    assert [b.name for b in current] == ["Tavro", "Brodny"]

    for act in (lambda: old.lines, lambda: old.write_byte(0, 0xFF), lambda: old.read_line(1)):
        with pytest.raises(ormlink.StaleBoardError) as raised:
            act()
        assert isinstance(raised.value, ormlink.BadDeviceIndexError)
        assert raised.value.status == -3
    assert bus.requests(tavro) == [] and bus.requests(brodny) == []

    current[1].write_byte(0, 0xA5)  # the same board, found again, works
    assert bus.dio(brodny)[2] == bytes([0xA5, 0x00])
    assert bus.requests(tavro) == []
