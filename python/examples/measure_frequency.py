#!/usr/bin/env python3
"""Measures the frequency at a counter's clock input.

The counter counts down from 65536 (mode 2, rate generator); the count is
read twice, a gate time apart, and the pulses in between give the
frequency. The gate time must be short enough for fewer than 65536 pulses
to pass in it (65 ms at 1 MHz).

usage: measure_frequency.py [BOARD] [BLOCK] [COUNTER] [GATE_SECONDS]
"""

import sys
import time

import ormlink

FULL_COUNT = 0x10000


def main(argv: list[str]) -> int:
    try:
        index, block, number = (int(a, 0) for a in (argv[1:4] + ["0", "0", "0"])[:3])
        gate = float(argv[4]) if len(argv) > 4 else 0.01
    except ValueError:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        found = ormlink.boards()
        if index >= len(found):
            print(f"measure_frequency: there is no board {index}", file=sys.stderr)
            return 1
        counter = found[index].counter(block, number)
        counter.load(2, 0)  # a count of 0 is 65536
        first = counter.read()
        started = time.monotonic()
        time.sleep(gate)
        second = counter.read()
        elapsed = time.monotonic() - started
    except (ormlink.Error, ValueError) as error:
        print(f"measure_frequency: {error}", file=sys.stderr)
        return 1
    pulses = (first - second) % FULL_COUNT  # it counts down, and wraps
    print(f"{pulses} pulses in {elapsed * 1000:.1f} ms: {pulses / elapsed:.0f} Hz")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
