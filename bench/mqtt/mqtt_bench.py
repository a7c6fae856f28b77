#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""ormmqtt's figures on ormsim's emulated boards and a local mosquitto (not a
test; run by hand):

  ORMSIM=build/tools/ormsim/ormsim ORMMQTT=build/tools/ormmqtt/ormmqtt \\
      /usr/bin/python3 bench/mqtt/mqtt_bench.py [CHANGES]

1. line change on the board -> its state message at a subscriber: median and
   99th percentile, against --interval (from the moment the command is
   written to ormsim, so ormsim's own handling is included);
2. commands per second one bridge carries to a board: line/N/set commands
   published at QoS 1 as fast as the broker takes them, until the last one's
   state comes back; every command must show on the board.
"""

import json
import random
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "mqtt"))
from mqtt_harness import Broker, Client, Session, stop_bridge  # noqa: E402

BOARD = "ormel/bench/1-1"


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def latency(interval: str, changes: int):
    broker = Broker()
    session = Session()
    try:
        pid = session.start_bridge(broker, "bench", "--interval", interval, "--counters", "none",
                                   "--no-discovery")
        client = Client(broker, topics=(f"{BOARD}/line/9",))
        client.wait_for(f"{BOARD}/line/9", lambda p: p == "OFF")
        delays = []
        level = 0
        for _ in range(changes):
            time.sleep(random.uniform(0.01, 0.04))  # not in step with the polls
            level ^= 1
            start = client.mark()
            sent = time.monotonic()
            session.send(f"input 1 line 9 {level}")
            client.wait_for(f"{BOARD}/line/9", lambda p: p == ("ON" if level else "OFF"), start)
            arrived = [t for t, topic, _, _ in client.messages[start:] if topic == f"{BOARD}/line/9"]
            delays.append((arrived[-1] - sent) * 1000)
        stop_bridge(pid)
        client.close()
        return statistics.median(delays), percentile(delays, 0.99)
    finally:
        session.close()
        broker.close()


def command_rate(bursts: int, burst: int):
    """Commands in bursts of `burst` (below the bridge's inbox of 256), each
    burst's last state awaited; every command a new value of the lines."""
    broker = Broker()
    session = Session()
    try:
        pid = session.start_bridge(broker, "bench", "--interval", "50ms", "--counters", "none",
                                   "--no-discovery")
        client = Client(broker, topics=(f"{BOARD}/lines",))
        client.publish(f"{BOARD}/config/set", json.dumps({"outputs": 0b1111}))
        client.wait_for(f"{BOARD}/lines", lambda p: True)
        time.sleep(0.5)
        value = 0
        began = time.monotonic()
        for _ in range(bursts):
            start = client.mark()
            infos = []
            for _ in range(burst):
                value += 1
                infos.append(client.client.publish(f"{BOARD}/lines/set", str(value), qos=1))
            for info in infos:
                info.wait_for_publish(30)
            client.wait_for(f"{BOARD}/lines", lambda p, v=value: p == str(v), start)
        elapsed = time.monotonic() - began
        right = session.shown(1)[0] == value
        dropped = session.count("dropped")
        stop_bridge(pid)
        client.close()
        return bursts * burst / elapsed, right, dropped
    finally:
        session.close()
        broker.close()


def main():
    changes = int(sys.argv[1]) if len(sys.argv) > 1 and sys.argv[1].isdigit() else 200
    print(f"line change -> state message at a subscriber ({changes} changes each):")
    for interval in ("10ms", "50ms"):
        median, p99 = latency(interval, changes)
        print(f"  --interval {interval}: median {median:.1f} ms, p99 {p99:.1f} ms")
    if "--latency-only" in sys.argv:
        return
    rate, right, dropped = command_rate(10, 200)
    print(f"commands carried to a board: {rate:.0f}/s (10 bursts of 200 lines/set at QoS 1; "
          f"board right at the end: {right}; drops logged: {dropped})")


if __name__ == "__main__":
    main()
