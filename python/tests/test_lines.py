# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""Digital lines by word, byte and bit, and their configuration."""

import pytest

import ormlink
from conftest import Request

READ, WRITE, CONFIGURE = 0x11, 0x10, 0x12


def test_lines_read_as_word_byte_and_bit(bus):
    brodny = bus.plug(0x8030)
    bus.set_inputs(brodny, bytes([0x5A, 0xC3]))  # lines are inputs at power-up
    (board,) = ormlink.boards()

    assert board.lines == 0xC35A
    assert [board.read_byte(0), board.read_byte(1)] == [0x5A, 0xC3]
    assert [board.read_line(n) for n in range(16)] == [bool(0xC35A >> n & 1) for n in range(16)]
    sent = bus.requests(brodny)
    assert len(sent) == 1 + 2 + 16
    assert all((r.request_type, r.request, len(r.data)) == (0xC0, READ, 2) for r in sent)


def test_lines_written_as_word_byte_and_bit_reach_the_latches(bus):
    tavro = bus.plug(0x8001)
    (board,) = ormlink.boards()
    board.configure(output_mask=0x0F)  # all outputs: reads give the latches

    board.lines = 0x44332211
    assert bus.requests(tavro)[-1] == Request(0x40, WRITE, 0, 0, bytes.fromhex("11223344"), False)
    board.write_byte(2, 0xAB)
    board.write_line(30, 0)
    board.write_line(3, True)
    board.write_line(0, 0)
    assert bus.dio(tavro)[2] == bytes.fromhex("1822ab04")
    assert board.lines == 0x04AB2218
    assert board.read_line(3) is True and board.read_line(0) is False


@pytest.mark.parametrize(
    "mask, initial, tristate, value, data",
    [
        (0x05, 0x44332211, False, 0, "1122334405"),
        (0x0F, 0x00000080, True, 1, "800000000f"),
        (0x00, 0, False, 0, "0000000000"),
    ],
)
def test_configuration_on_the_wire(bus, mask, initial, tristate, value, data):
    tavro = bus.plug(0x8001)
    (board,) = ormlink.boards()

    board.configure(mask, initial=initial, tristate=tristate)

    assert bus.requests(tavro) == [Request(0x40, CONFIGURE, value, 0, bytes.fromhex(data), False)]
    assert bus.dio(tavro) == (mask, tristate, initial.to_bytes(4, "little"))


TAVRO, BRODNY = 0x8001, 0x8030

# (product, action, exception): every value out of range for the board.
GUARDS = [
    (TAVRO, lambda b: b.read_line(32), ormlink.BadBitIndexError),
    (TAVRO, lambda b: b.read_line(-1), ormlink.BadBitIndexError),
    (TAVRO, lambda b: b.write_line(32, 1), ormlink.BadBitIndexError),
    (BRODNY, lambda b: b.write_line(16, 0), ormlink.BadBitIndexError),
    (TAVRO, lambda b: b.write_line(0, 2), ValueError),
    (TAVRO, lambda b: b.read_byte(4), ormlink.BadByteIndexError),
    (TAVRO, lambda b: b.write_byte(4, 0), ormlink.BadByteIndexError),
    (TAVRO, lambda b: b.write_byte(256, 0), ormlink.BadByteIndexError),  # not byte 0
    (TAVRO, lambda b: b.write_byte(0, 0x100), ValueError),
    (TAVRO, lambda b: b.write_byte(0, -1), ValueError),
    (TAVRO, lambda b: setattr(b, "lines", 1 << 32), ValueError),
    (BRODNY, lambda b: setattr(b, "lines", 0x10000), ValueError),
    (TAVRO, lambda b: setattr(b, "lines", -1), ValueError),
    (TAVRO, lambda b: b.configure(0x10), ValueError),
    (BRODNY, lambda b: b.configure(0x04), ValueError),
    (TAVRO, lambda b: b.configure(0x0F, initial=1 << 32), ValueError),
    (TAVRO, lambda b: b.counter(3, 0), ormlink.BadBlockIndexError),
    (TAVRO, lambda b: b.counter(0, 3), ormlink.BadCounterIndexError),
    (TAVRO, lambda b: b.counter(0, 0).set_mode(6), ValueError),
    (TAVRO, lambda b: b.counter(0, 0).load(6, 1), ValueError),
    (TAVRO, lambda b: b.counter(0, 0).load(2, 0x10000), ValueError),
    (TAVRO, lambda b: b.counter(0, 0).load(2, -1), ValueError),
]


@pytest.mark.parametrize("product, action, exception", GUARDS)
def test_values_out_of_range_raise_before_anything_is_sent(bus, product, action, exception):
    plugged = bus.plug(product)
    (board,) = ormlink.boards()

    with pytest.raises(exception) as raised:
        action(board)

    assert isinstance(raised.value, ValueError)
    assert bus.requests(plugged) == []


def test_index_errors_carry_the_status_and_sentence_of_the_library(bus):
    bus.plug(TAVRO)
    (board,) = ormlink.boards()
    cases = [
        (lambda: board.read_line(40), -9, "The line number is beyond the board's digital lines."),
        (lambda: board.read_byte(9), -6, "The byte number is beyond the board's digital lines."),
        (lambda: board.counter(5, 0), -7, "The board has no counter block with that number."),
        (lambda: board.counter(0, 7), -8, "The counter number must be 0, 1 or 2."),
    ]
    for action, status, text in cases:
        with pytest.raises(ormlink.Error) as raised:
            action()
        assert (raised.value.status, str(raised.value)) == (status, text)


def test_arguments_that_are_not_integers_are_refused(bus):
    bus.plug(TAVRO)
    (board,) = ormlink.boards()
    for action in (lambda: board.read_line(1.0), lambda: board.write_byte(0, "1")):
        with pytest.raises(TypeError):
            action()


# The library's sentence for a model without the feature a call needs.
NOT_SUPPORTED = "The board's model has no digital lines or no counters, whichever the call needs."


@pytest.mark.parametrize(
    "product, action, text",
    [
        (0xC001, lambda b: b.lines, NOT_SUPPORTED),
        (0xC001, lambda b: b.read_line(0), NOT_SUPPORTED),
        (0xC001, lambda b: b.configure(0), NOT_SUPPORTED),
        (0x8020, lambda b: setattr(b, "lines", 0), NOT_SUPPORTED),
        (0xC001, lambda b: b.counter(0, 0), NOT_SUPPORTED),
        (BRODNY, lambda b: b.counter(0, 0).read(), NOT_SUPPORTED),
    ],
)
def test_a_model_without_the_feature_says_so(bus, product, action, text):
    plugged = bus.plug(product)
    (board,) = ormlink.boards()

    with pytest.raises(ormlink.NotSupportedError) as raised:
        action(board)

    assert (raised.value.status, str(raised.value)) == (-5, text)
    assert bus.requests(plugged) == []
