#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""Change -> event latency of ormpanel's event stream on an emulated board.

ormsim emulates a Tavro and starts ormpanel on it (the panel's tests'
harness); a client reads GET /api/events; the script flips input line 0 at a
random phase against the polls and times, on the monotonic clock, from the
moment the command is written to ormsim (so ormsim's own handling is
included) to the moment the line's `edge` event reached the client. The
edge's `t_mono_ns` (the poll that saw it, on the same clock) splits that into
the wait for the poll and the way from the poll to the client. Prints the
median and the 99th percentile against the interval (a change waits up to one
interval for the next poll, half on average).

    ORMSIM=build/tools/ormsim/ormsim ORMPANEL=build/tools/ormpanel/ormpanel \\
        /usr/bin/python3 bench/events/panel_latency.py [INTERVAL_MS [CHANGES]]   (10 200)
"""

import os
import random
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "panel"))
from panel_harness import Session  # noqa: E402


def summary(values: list[float]) -> tuple[float, float]:
    values = sorted(values)
    return statistics.median(values), values[min(len(values) - 1, int(0.99 * len(values)))]


def main(argv: list[str]) -> int:
    if "ORMSIM" not in os.environ or "ORMPANEL" not in os.environ:
        print(__doc__, file=sys.stderr)
        return 2
    interval_ms = float(argv[1]) if len(argv) > 1 else 10.0
    changes = int(argv[2]) if len(argv) > 2 else 200
    sim = Session(boards=("tavro:programmed@1-1",))
    try:
        panel = sim.start_panel("--interval", f"{interval_ms:g}ms")
        stream = panel.events()
        if not stream.connected.wait(20):
            print("panel_latency: the event stream did not connect", file=sys.stderr)
            return 1
        total, until_poll, to_client = [], [], []
        level = 0
        for _ in range(changes):
            time.sleep(random.uniform(0, 2 * interval_ms / 1000))  # a random phase
            level ^= 1
            sent = time.monotonic_ns()
            sim.send(f"input 1 {level:#x}")
            event = stream.next("edge", lambda d: d["board"] == "1-1" and d["line"] == 0)
            arrived = time.monotonic_ns()
            if (event["edge"] == "rising") != bool(level):
                print("panel_latency: an edge the wrong way round", file=sys.stderr)
                return 1
            total.append((arrived - sent) / 1e6)
            until_poll.append((event["t_mono_ns"] - sent) / 1e6)
            to_client.append((arrived - event["t_mono_ns"]) / 1e6)
        stream.close()
    finally:
        sim.close()
    median, p99 = summary(total)
    print(f"ormpanel event stream, interval {interval_ms:g} ms, {changes} changes: "
          f"median {median:.2f} ms ({median / interval_ms:.2f} x interval), "
          f"p99 {p99:.2f} ms ({p99 / interval_ms:.2f} x interval)")
    (poll_median, poll_p99), (sent_median, sent_p99) = summary(until_poll), summary(to_client)
    print(f"  until the poll that saw it: median {poll_median:.2f} ms, p99 {poll_p99:.2f} ms; "
          f"from that poll to the client: median {sent_median:.2f} ms, p99 {sent_p99:.2f} ms")
    print(f"  load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
