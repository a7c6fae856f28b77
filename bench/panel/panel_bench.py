#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""ormpanel's figures on ormsim's emulated boards (not a test; run by hand):

  ORMSIM=build/tools/ormsim/ormsim ORMPANEL=build/tools/ormpanel/ormpanel \\
      /usr/bin/python3 bench/panel/panel_bench.py

1. line change on the board -> lines event at a client: median and 99th
   percentile, against the poll interval (from the moment the command is
   written to ormsim, so ormsim's own handling is included);
2. API reads per second on loopback (GET /api/boards/0, keep-alive);
3. CPU cost per event-stream client (the panel's CPU time with 100 clients
   against none, lines changing 50 times a second);
4. the panel's CPU time polling one board against `ormctl record` at the
   same interval.
"""

import http.client
import os
import random
import re
import statistics
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "panel"))
from panel_harness import ORMPANEL, Session  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def panel_pid():
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if os.readlink(entry / "exe") == os.path.realpath(ORMPANEL):
                    return int(entry.name)
            except OSError:
                pass
    raise RuntimeError("no ormpanel process")


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def latency(sim, panel, changes=200):
    stream = panel.events()
    stream.connected.wait(20)
    delays, seen, delivered = [], [], []
    previous = 0
    for k in range(changes):
        value = previous
        while value == previous:
            value = random.randrange(1, 1 << 16)
        previous = value
        time.sleep(random.uniform(0, 0.02))  # land anywhere in the poll period
        started = time.time()
        sim.send(f"input 1 {value:#x}")
        event = stream.next("lines", lambda d, v=value: d["value"] == v)
        arrived = time.time()
        delays.append((arrived - started) * 1000)
        seen.append((event["time"] - started) * 1000)  # until the poll that saw it
        delivered.append((arrived - event["time"]) * 1000)  # from that poll to the client
    stream.close()

    def summary(values):
        values = sorted(values)
        return statistics.median(values), values[int(0.99 * (len(values) - 1))]

    return summary(delays), summary(seen), summary(delivered)


def reads_per_second(panel, threads=4, seconds=3.0):
    counts = [0] * threads
    end = time.monotonic() + seconds

    def run(n):
        connection = http.client.HTTPConnection("127.0.0.1", panel.port)
        while time.monotonic() < end:
            connection.request("GET", "/api/boards/0", headers={"Host": panel.host})
            connection.getresponse().read()
            counts[n] += 1
        connection.close()

    workers = [threading.Thread(target=run, args=(n,)) for n in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return sum(counts) / seconds


def cpu_with_clients(sim, panel, clients, seconds=5.0):
    streams = [panel.events() for _ in range(clients)]
    for s in streams:
        s.connected.wait(20)
    pid = panel_pid()
    before = cpu_seconds(pid)
    end = time.monotonic() + seconds
    k = 0
    while time.monotonic() < end:
        k += 1
        sim.send(f"input 1 {k % 2:#x}")
        time.sleep(0.02)
    used = cpu_seconds(pid) - before
    for s in streams:
        s.close()
    return used / seconds


def main():
    interval_ms = 20
    sim = Session(boards=("tavro:programmed",))
    try:
        panel = sim.start_panel("--interval", f"{interval_ms}ms")
        (median, p99), (seen_median, seen_p99), (sent_median, sent_p99) = latency(sim, panel)
        print(f"line change -> event: median {median:.1f} ms, p99 {p99:.1f} ms "
              f"(interval {interval_ms} ms; goal {interval_ms + 5} ms)")
        print(f"  of which until the poll that saw it: median {seen_median:.1f} ms, p99 {seen_p99:.1f} ms;"
              f" from that poll to the client: median {sent_median:.1f} ms, p99 {sent_p99:.1f} ms")
        print(f"API reads: {reads_per_second(panel):.0f} per second (4 client threads, keep-alive)")
        idle = cpu_with_clients(sim, panel, 0)
        loaded = cpu_with_clients(sim, panel, 100)
        print(f"CPU: {idle * 100:.1f} % of a core with no event client, {loaded * 100:.1f} % with 100: "
              f"{(loaded - idle) / 100 * 1e6:.0f} us of CPU per second per client at 50 changes/s")
    finally:
        sim.close()

    seconds = 10
    sim = Session(boards=("tavro:programmed",))
    try:
        panel = sim.start_panel("--interval", f"{interval_ms}ms")
        pid = panel_pid()
        before = cpu_seconds(pid)
        time.sleep(seconds)
        panel_cpu = cpu_seconds(pid) - before
        match = sim.send(f"run bash -c 'ormctl record 0 --interval {interval_ms}ms --duration {seconds}s "
                         f"--format csv --output /dev/null; times'",
                         r"^(\d+)m([\d.]+)s (\d+)m([\d.]+)s$")
        # `times` prints the shell's line, then its children's: take the children's.
        children = sim.wait_for(r"^(\d+)m([\d.]+)s (\d+)m([\d.]+)s$",
                                sim.lines.index(match.string) + 1)
        record_cpu = (int(children.group(1)) * 60 + float(children.group(2)) +
                      int(children.group(3)) * 60 + float(children.group(4)))
        print(f"polling one board at {interval_ms} ms for {seconds} s: ormpanel {panel_cpu:.2f} s CPU, "
              f"ormctl record {record_cpu:.2f} s CPU")
    finally:
        sim.close()


if __name__ == "__main__":
    main()
