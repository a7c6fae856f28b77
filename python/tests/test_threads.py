# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""Threads sharing one board through the package."""

import threading

import ormlink

ROUNDS = 40


def test_two_threads_hammering_one_board_never_see_a_wrong_line(bus):
    tavro = bus.plug(0x8001)
    (board,) = ormlink.boards()
    board.configure(output_mask=0x0F)  # reads give back the latches
    wrong: list[str] = []
    written: dict[int, dict[int, int]] = {0: {}, 16: {}}  # per thread: line -> value
    start = threading.Barrier(2)

    def hammer(first_line: int) -> None:
        # Each thread owns 16 lines; a write_line is a read-modify-write of
        # the whole image, so a write of the other thread coming in between
        # would undo one of ours.
        final = written[first_line]
        start.wait()
        for step in range(ROUNDS):
            line = first_line + step * 7 % 16
            value = (step // 3) % 2
            board.write_line(line, value)
            final[line] = value
            if board.read_line(line) != bool(value):
                wrong.append(f"line {line}: wrote {value}, read {1 - value}")
            mine = board.lines >> first_line & 0xFFFF
            expected = sum(v << (n - first_line) for n, v in final.items())
            if mine != expected:
                wrong.append(f"lines {first_line}-{first_line + 15}: {mine:04x}, not {expected:04x}")

    threads = [threading.Thread(target=hammer, args=(first,)) for first in (0, 16)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    assert wrong == []
    image = sum(v << n for final in written.values() for n, v in final.items())
    assert board.lines == image
    assert bus.dio(tavro)[2] == image.to_bytes(4, "little")
