#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""The per-call cost of the ormlink package over the bare C call.

Runs the library on the in-process simulated bus (the build's
libormlink_py_bench_sim.so: no USB round trip, so what is measured is the
host's cost), plugs one Tavro board, and times each operation both through
the package and as the bare C call made through ctypes. Not a test: it
prints figures.

usage: call_cost.py [LIBRARY] [CALLS]
  LIBRARY  default: build/python/libormlink_py_bench_sim.so
  CALLS    calls per timing run (default 20000; the best of 7 runs is shown)
"""

from __future__ import annotations

import ctypes
import os
import sys
import timeit
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


RUNS = 7


def best_microseconds(bare, package, calls: int) -> tuple[float, float]:
    """The best run of each, the two taking turns so that both meet the same
    load on the machine."""
    best = [float("inf"), float("inf")]
    for _ in range(RUNS):
        for i, statement in enumerate((bare, package)):
            best[i] = min(best[i], timeit.timeit(statement, number=calls))
    return best[0] / calls * 1e6, best[1] / calls * 1e6


def main(argv: list[str]) -> int:
    library = argv[1] if len(argv) > 1 else str(ROOT / "build/python/libormlink_py_bench_sim.so")
    calls = int(argv[2]) if len(argv) > 2 else 20000
    if not Path(library).exists():
        print(f"call_cost: {library} not found (build the target ormlink_py_bench_sim)")
        return 2
    os.environ["ORMLINK_LIBRARY"] = library
    sys.path.insert(0, str(ROOT / "python"))
    import ormlink
    from ormlink._library import library as lib

    lib.ormbench_plug.argtypes = [ctypes.c_uint16]
    lib.ormbench_plug(0x8001)
    (board,) = ormlink.boards()
    counter = board.counter(0, 1)
    image = (ctypes.c_uint8 * 4)()
    bit = ctypes.c_bool(True)
    byte = ctypes.c_uint8()
    count = ctypes.c_uint16()

    rows = [
        ("lines (read)", lambda: lib.DIO_ReadAll(0, image), lambda: board.lines),
        ("lines = v", lambda: lib.DIO_WriteAll(0, image), lambda: setattr(board, "lines", 0x1234)),
        ("read_byte", lambda: lib.DIO_Read8(0, 1, ctypes.byref(byte)), lambda: board.read_byte(1)),
        ("write_line", lambda: lib.DIO_Write1(0, 3, ctypes.byref(bit)), lambda: board.write_line(3, 1)),
        ("counter read", lambda: lib.CTR_8254Read(0, 0, 1, ctypes.byref(count)), counter.read),
        ("counter load", lambda: lib.CTR_8254ModeLoad(0, 0, 1, 2, 1000), lambda: counter.load(2, 1000)),
    ]
    print(f"per call, best of {RUNS} runs of {calls} calls, simulated bus (microseconds)")
    print(f"{'operation':<14} {'C via ctypes':>13} {'package':>9} {'overhead':>9}")
    for name, bare, package in rows:
        c_cost, package_cost = best_microseconds(bare, package, calls)
        print(f"{name:<14} {c_cost:13.2f} {package_cost:9.2f} {package_cost - c_cost:9.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
