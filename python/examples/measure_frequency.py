#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""Measures the frequency at a counter's clock input.

The counter counts down from 65536 (mode 2, rate generator); the count is
read twice, a gate time apart, and the pulses in between give the
frequency. A 16-bit count cannot tell 65536 more pulses from none, so a
short pilot gate first estimates the rate: a gate in which 65536 pulses or
more would pass is refused (65 ms at 1 MHz), naming the longest gate that
works, and a measurement far below the pilot's rate is reported as a count
that wrapped.

On ormsim, board time moves only with its 'tick' command unless ormsim runs
with --wall-clock: without it the counters stand still and nothing is counted.

usage: measure_frequency.py [BOARD] [BLOCK] [COUNTER] [GATE_SECONDS]
"""

import sys
import time

import ormlink

FULL_COUNT = 0x10000
# The pilot gate, and the share of a full count a gate may be expected to
# take (room for a rate that drifts between the pilot and the gate).
PILOT_SECONDS = 0.001
MOST_OF_A_COUNT = 0.75


class CannotMeasure(Exception):
    """The gate, or the signal, is beyond what a 16-bit count can span."""


def pulses_between(first: int, second: int) -> int:
    """The pulses between two reads of a down-counter (it wraps at 65536)."""
    return (first - second) % FULL_COUNT


def check_gate(pilot_pulses: int, pilot_seconds: float, gate: float) -> None:
    """Refuses a gate in which the count would wrap, judged by the pilot."""
    if pilot_pulses >= FULL_COUNT * MOST_OF_A_COUNT:
        raise CannotMeasure(
            f"{pilot_pulses} pulses in a pilot gate of {pilot_seconds * 1000:.1f} ms: "
            "the signal is too fast for the counter to span any gate"
        )
    rate = pilot_pulses / pilot_seconds
    if rate * gate >= FULL_COUNT * MOST_OF_A_COUNT:
        longest = FULL_COUNT * MOST_OF_A_COUNT / rate
        raise CannotMeasure(
            f"a gate of {gate:g} s is longer than the counter can span at about {rate:.0f} Hz "
            f"(it wraps after 65536 pulses): give a gate of at most {longest:.4f} s"
        )


def check_no_wrap(pilot_rate: float, pulses: int, elapsed: float) -> None:
    """A gate that counted far fewer pulses than the pilot's rate foretold
    wrapped (or the signal changed under it): its count means nothing."""
    expected = pilot_rate * elapsed
    if expected >= FULL_COUNT / 2 and pulses < expected / 2:
        raise CannotMeasure(
            f"{pulses} pulses in {elapsed * 1000:.1f} ms where about {expected:.0f} were "
            "expected: the count wrapped during the gate; give a shorter gate"
        )


def measure(counter: "ormlink.Counter", gate: float) -> tuple[int, float]:
    """Pulses counted in the gate, and the gate's length in seconds."""
    counter.load(2, 0)  # a count of 0 is 65536
    pilot_gate = min(gate, PILOT_SECONDS)
    first = counter.read()
    started = time.monotonic()
    time.sleep(pilot_gate)
    second = counter.read()
    pilot_seconds = time.monotonic() - started
    pilot_pulses = pulses_between(first, second)
    check_gate(pilot_pulses, pilot_seconds, gate)

    first = counter.read()
    started = time.monotonic()
    time.sleep(gate)
    second = counter.read()
    elapsed = time.monotonic() - started
    pulses = pulses_between(first, second)
    check_no_wrap(pilot_pulses / pilot_seconds, pulses, elapsed)
    return pulses, elapsed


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
        pulses, elapsed = measure(found[index].counter(block, number), gate)
    except (ormlink.Error, ValueError, CannotMeasure) as error:
        print(f"measure_frequency: {error}", file=sys.stderr)
        return 1
    print(f"{pulses} pulses in {elapsed * 1000:.1f} ms: {pulses / elapsed:.0f} Hz")
    if pulses == 0:
        print(
            "measure_frequency: no pulse was counted: is a clock at the counter's input? "
            "(On ormsim the boards' time moves only with 'tick' unless it runs with "
            "--wall-clock.)",
            file=sys.stderr,
        )
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
