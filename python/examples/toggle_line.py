#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""Toggles one digital line of a board a few times.

usage: toggle_line.py [BOARD] [LINE] [TIMES] [PERIOD_SECONDS]
"""

import sys
import time

import ormlink


def main(argv: list[str]) -> int:
    index, line, times, period = 0, 0, 10, 0.1
    try:
        if len(argv) > 1:
            index = int(argv[1], 0)
        if len(argv) > 2:
            line = int(argv[2], 0)
        if len(argv) > 3:
            times = int(argv[3], 0)
        if len(argv) > 4:
            period = float(argv[4])
    except ValueError:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        found = ormlink.boards()
        if index >= len(found):
            print(f"toggle_line: there is no board {index} ({len(found)} found)", file=sys.stderr)
            return 1
        board = found[index]
        board.configure(output_mask=1 << (line // 8))  # the line's byte drives its lines
        for step in range(times):
            board.write_line(line, step % 2 == 0)
            print(f"line {line} = {int(board.read_line(line))}")
            time.sleep(period / 2)
    except (ormlink.Error, ValueError) as error:
        print(f"toggle_line: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
