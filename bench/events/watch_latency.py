#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""Change -> event latency of 'ormctl watch --json' on an emulated board.

An emulated Tavro (python/tests/board_server.cpp) is plugged; ormctl watches
line 0 with --json; the script flips the line and times, on the monotonic
clock, from the moment the board's input changed to the moment the edge's
JSON line reached this end of the pipe. Prints the median and the 99th
percentile against the interval (a change waits up to one interval for the
next poll, half on average).

    LD_PRELOAD=libumockdev-preload.so.0 bench/events/watch_latency.py \\
        BOARD_SERVER ORMCTL [INTERVAL_MS [CHANGES]]        (10 200)
"""

import json
import os
import random
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python" / "tests"))
from conftest import BoardServer  # noqa: E402


def main(argv: list[str]) -> int:
    if len(argv) < 3 or "libumockdev-preload" not in os.environ.get("LD_PRELOAD", ""):
        print(__doc__, file=sys.stderr)
        return 2
    server_program, ormctl = argv[1], argv[2]
    interval_ms = float(argv[3]) if len(argv) > 3 else 10.0
    changes = int(argv[4]) if len(argv) > 4 else 200
    server = BoardServer(server_program)
    os.environ["UMOCKDEV_DIR"] = server.ask("dir")
    board = server.plug(0x8001)
    watch = subprocess.Popen(
        [ormctl, "watch", "0", "--json", "--lines", "0x1", "--interval", f"{interval_ms}ms"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
    try:
        assert json.loads(watch.stdout.readline())["type"] == "state"
        latencies = []
        level = 0
        for _ in range(changes):
            # A random phase against the polls.
            time.sleep(random.uniform(0, 2 * interval_ms / 1000))
            level ^= 1
            changed = time.monotonic_ns()
            server.set_inputs(board, bytes([level, 0, 0, 0]))
            while True:
                event = json.loads(watch.stdout.readline())
                if event["type"] == "edge":
                    break
            latencies.append((time.monotonic_ns() - changed) / 1e6)
            if (event["edge"] == "rising") != bool(level):
                print("watch_latency: an edge the wrong way round", file=sys.stderr)
                return 1
    finally:
        watch.terminate()
        watch.wait()
        server.close()
    latencies.sort()
    p99 = latencies[min(len(latencies) - 1, int(0.99 * len(latencies)))]
    median = statistics.median(latencies)
    print(f"ormctl watch --json, interval {interval_ms:g} ms, {changes} changes: "
          f"median {median:.2f} ms ({median / interval_ms:.2f} x interval), "
          f"p99 {p99:.2f} ms ({p99 / interval_ms:.2f} x interval)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
