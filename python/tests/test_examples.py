# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""The examples, run as programs on emulated boards."""

import importlib.util
import os
import re
import subprocess
import sys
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
