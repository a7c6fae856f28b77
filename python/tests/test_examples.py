# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""The examples, run as programs on emulated boards."""

import importlib.util
import os
import re
import subprocess
import sys
import time
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"


def run_example(name: str, *args: str) -> subprocess.CompletedProcess:
    return subprocess.run(
        [sys.executable, str(EXAMPLES / name), *args],
        env=dict(os.environ),
        capture_output=True,
        text=True,
        timeout=60,
    )


def test_list_boards_prints_each_board(bus):
    bus.plug(0x8030)
    bus.plug(0x8001)
    run = run_example("list_boards.py")
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == [
        "0: Tavro (product 0x8001), 32 lines, 3 counter blocks",
        "1: Brodny (product 0x8030), 16 lines, 0 counter blocks",
    ]


def test_toggle_line_drives_the_line_as_an_output(bus):
    brodny = bus.plug(0x8030)
    run = run_example("toggle_line.py", "0", "11", "3", "0")
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == ["line 11 = 1", "line 11 = 0", "line 11 = 1"]
    assert bus.dio(brodny) == (0x02, False, bytes([0x00, 0x08]))


def test_examples_report_a_library_failure_with_its_sentence(bus):
    bus.plug(0x8030)
    run = run_example("measure_frequency.py")
    assert run.returncode == 1
    assert run.stderr == (
        "measure_frequency: "
        "The board's model has no digital lines or no counters, whichever the call needs.\n"
    )


def test_measure_frequency_counts_the_pulses_over_its_gate(bus):
    """Board time moves only with the server's tick: the example, run while
    the test ticks, counts what was ticked."""
    tavro = bus.plug(0x8001)
    example = subprocess.Popen(
        [sys.executable, str(EXAMPLES / "measure_frequency.py"), "0", "0", "1", "0.3"],
        env=dict(os.environ),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    deadline = time.monotonic() + 60  # only against a hang
    try:
        while example.poll() is None and time.monotonic() < deadline:
            # 100 pulses at the 1 MHz clock a millisecond or more: reads
            # far less than half a wrap apart.
            bus.tick(100)
            time.sleep(0.001)
        out, err = example.communicate(timeout=60)
    finally:
        if example.poll() is None:
            example.kill()
            example.wait()
    assert example.returncode == 0, err
    found = re.fullmatch(r"(\d+) pulses in ([\d.]+) ms: (\d+) Hz \+/- (\d+) Hz\n", out)
    assert found, out
    pulses, ms, hz, plus_minus = map(float, found.groups())
    assert pulses > 0 and ms >= 300
    # The figures are printed rounded: the time to 0.1 ms, the rates to 1 Hz.
    assert abs(hz - pulses / (ms / 1000)) <= plus_minus + hz * 0.1 / ms + 1
    assert bus.counter(tavro, 0, 1)[0] == 0  # the example loaded it in mode 0
