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


def _measure_frequency():
    """The example as a module, for its checks alone."""
    spec = importlib.util.spec_from_file_location(
        "measure_frequency", EXAMPLES / "measure_frequency.py"
    )
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize(
    "pilot_pulses, pilot_seconds, gate, refused",
    [
        (1000, 0.001, 0.01, None),  # 1 MHz, 10 ms: 10000 pulses
        (1000, 0.001, 0.06, "give a gate of at most 0.0492 s"),  # 60000 of 65536
        (1000, 0.001, 1.0, "longer than the counter can span at about 1000000 Hz"),
        (60000, 0.001, 0.001, "too fast for the counter to span any gate"),
        (0, 0.001, 100.0, None),  # nothing counted: no rate to judge
    ],
)
def test_measure_frequency_refuses_a_gate_the_count_cannot_span(
    pilot_pulses, pilot_seconds, gate, refused
):
    example = _measure_frequency()
    if refused is None:
        example.check_gate(pilot_pulses, pilot_seconds, gate)
    else:
        with pytest.raises(example.CannotMeasure, match=re.escape(refused)):
            example.check_gate(pilot_pulses, pilot_seconds, gate)


def test_measure_frequency_sees_a_count_that_wrapped():
    example = _measure_frequency()
    # 1 MHz foretold for 50 ms: 50000 pulses, but the wrapped count shows 2000.
    with pytest.raises(example.CannotMeasure, match="the count wrapped during the gate"):
        example.check_no_wrap(1_000_000.0, 2000, 0.05)
    example.check_no_wrap(1_000_000.0, 49_800, 0.05)  # as foretold
    example.check_no_wrap(1_000_000.0, 9_000, 0.01)  # too few to have wrapped
    assert example.pulses_between(5, 65530) == 11  # down through 0


class _StandingCounter:
    """A counter whose clock input is idle, as on ormsim without --wall-clock."""

    def load(self, mode, count):
        self.count = count

    def read(self):
        return 0xFFFF


class _OneBoard:
    def counter(self, block, number):
        return _StandingCounter()


def test_measure_frequency_says_when_nothing_was_counted(monkeypatch, capsys):
    example = _measure_frequency()
    monkeypatch.setattr(example.ormlink, "boards", lambda: [_OneBoard()])
    assert example.main(["measure_frequency.py", "0", "0", "0", "0.001"]) == 0
    out, err = capsys.readouterr()
    assert out.startswith("0 pulses in ")
    assert "no pulse was counted" in err and "--wall-clock" in err
