#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""Measures the frequency at a counter's clock input, or the period of a
line's signal.

Frequency: the library's watch reads the counter every interval and extends
its 16-bit count to a 64-bit total (mode 0: a wrap every 65536 pulses); the
frequency is the pulses over the gate time, with its uncertainty (one count
and the reads' timing). The total is exact while reads are less than half a
wrap apart (33 ms at 1 MHz); a measurement whose reads came further apart
starts its gate again.

Period (--period LINE): the time between the line's rising (or falling)
edges, for slow signals where counting over a gate is coarse; +/- one poll.

On ormsim, board time moves only with its 'tick' command unless ormsim runs
with --wall-clock: without it the counters stand still and nothing is counted.

usage: measure_frequency.py [BOARD] [BLOCK] [COUNTER] [GATE_SECONDS]
       measure_frequency.py [BOARD] --period LINE [PERIODS]
"""

import sys

import ormlink


def main(argv: list[str]) -> int:
    try:
        index = int(argv[1], 0) if len(argv) > 1 else 0
        if len(argv) > 2 and argv[2] == "--period":
            line = int(argv[3], 0)
            periods = int(argv[4], 0) if len(argv) > 4 else 10
            block = number = None
        else:
            block, number = (int(a, 0) for a in (argv[2:4] + ["0", "0"])[:2])
            gate = float(argv[4]) if len(argv) > 4 else 1.0
    except (ValueError, IndexError):
        print(__doc__, file=sys.stderr)
        return 2
    try:
        found = ormlink.boards()
        if index >= len(found):
            print(f"measure_frequency: there is no board {index}", file=sys.stderr)
            return 1
        board = found[index]
        if block is None:
            result = board.measure_period(line, periods)
            print(
                f"line {line}: period {result.value:.6f} s +/- {result.uncertainty:.6f} s "
                f"({result.count} periods): {1 / result.value:.3f} Hz"
            )
            return 0
        board.counter(block, number).load(0, 0)  # counts down through 0 from 65536
        result = board.measure_frequency(block, number, gate)
    except (ormlink.Error, ValueError) as error:
        print(f"measure_frequency: {error}", file=sys.stderr)
        return 1
    print(
        f"{result.count} pulses in {result.elapsed_ns / 1e6:.1f} ms: "
        f"{result.value:.0f} Hz +/- {result.uncertainty:.0f} Hz"
    )
    if result.count == 0:
        print(
            "measure_frequency: no pulse was counted: is a clock at the counter's input? "
            "(On ormsim the boards' time moves only with 'tick' unless it runs with "
            "--wall-clock.)",
            file=sys.stderr,
        )
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
