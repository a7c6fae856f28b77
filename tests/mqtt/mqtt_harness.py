# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""ormmqtt on boards emulated by ormsim, with a real mosquitto broker.

The broker listens on 127.0.0.1 on a free port; ormsim runs with its session
read from a pipe and starts the bridges on its emulated bus; the tests are
MQTT clients (paho) like Home Assistant or a script. Every wait is on a
condition (a message, a line of output), bounded by a deadline.

The environment (set by CTest): ORMSIM, ORMMQTT, MOSQUITTO.
"""

from __future__ import annotations

import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import paho.mqtt.client as mqtt

ORMSIM = os.environ["ORMSIM"]
ORMMQTT = os.environ["ORMMQTT"]
MOSQUITTO = os.environ.get("MOSQUITTO", "/usr/sbin/mosquitto")
SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                     "runtime error:")
DEADLINE = 20.0  # seconds any single wait may take before the test fails


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Broker:
    """mosquitto on 127.0.0.1, anonymous, nothing kept across a restart."""

    def __init__(self):
        self.port = free_port()
        self.directory = tempfile.TemporaryDirectory(prefix="ormmqtt-broker-")
        self.config = Path(self.directory.name) / "mosquitto.conf"
        self.config.write_text(f"listener {self.port} 127.0.0.1\nallow_anonymous true\n"
                               "persistence false\n")
        self.process = None
        self.start()

    def start(self):
        self.process = subprocess.Popen([MOSQUITTO, "-c", str(self.config)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + DEADLINE
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if time.monotonic() > end or self.process.poll() is not None:
                    raise AssertionError("mosquitto did not start")
                time.sleep(0.02)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)

    def close(self):
        self.stop()
        self.directory.cleanup()


class Client:
    """An MQTT client that keeps every message it receives."""

    def __init__(self, broker: Broker, topics=("#",), client_id=None):
        self.messages: list[tuple[float, str, bytes, bool]] = []
        self._changed = threading.Condition()
        self.client = mqtt.Client(client_id=client_id or f"test-{os.getpid()}-{id(self)}",
                                  clean_session=True)
        self.client.on_message = self._on_message
        subscribed = threading.Event()
        self.client.on_subscribe = lambda *args: subscribed.set()
        self.client.connect("127.0.0.1", broker.port, keepalive=30)
        self.client.loop_start()
        if topics:
            self.client.subscribe([(topic, 1) for topic in topics])
            assert subscribed.wait(DEADLINE), "no subscription"

    def _on_message(self, client, userdata, message):
        with self._changed:
            self.messages.append((time.monotonic(), message.topic, message.payload,
                                  bool(message.retain)))
            self._changed.notify_all()

    def publish(self, topic: str, payload, retain=False):
        info = self.client.publish(topic, payload, qos=1, retain=retain)
        info.wait_for_publish(DEADLINE)

    def mark(self) -> int:
        with self._changed:
            return len(self.messages)

    def wait_for(self, topic: str, condition=lambda payload: True, start: int = 0,
                 what: str | None = None):
        """The first message on topic from `start` on whose payload (text) meets condition."""
        end = time.monotonic() + DEADLINE
        with self._changed:
            while True:
                for _, got, payload, retained in self.messages[start:]:
                    if got == topic and condition(payload.decode(errors="replace")):
                        return payload.decode(errors="replace"), retained
                left = end - time.monotonic()
                if left <= 0:
                    seen = [(t, p[:80]) for _, t, p, _ in self.messages[start:] if t == topic]
                    raise AssertionError(f"{what or topic}: never seen; on it: {seen}")
                self._changed.wait(left)

    def latest(self, topic: str):
        with self._changed:
            for _, got, payload, _ in reversed(self.messages):
                if got == topic:
                    return payload.decode(errors="replace")
        return None

    def on(self, topic_pattern: str, start: int = 0):
        regex = re.compile(topic_pattern)
        with self._changed:
            return [(t, p.decode(errors="replace"), r) for _, t, p, r in self.messages[start:]
                    if regex.fullmatch(t)]

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


def retained_now(broker: Broker, topic: str, wait: float = 1.0):
    """What the broker keeps retained on topic, as a new subscriber sees it
    (None: nothing). A message that arrives live (published just after the
    subscription) says nothing of what is kept: a new subscriber asks again."""
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        client = Client(broker, topics=(topic,))
        try:
            until = time.monotonic() + wait
            while time.monotonic() < until:
                found = [(p, r) for _, t, p, r in client.messages if t == topic]
                if found:
                    break
                time.sleep(0.02)
            else:
                return None
            payload, retained = found[0]
            if retained:
                return payload.decode()
        finally:
            client.close()
    raise AssertionError(f"{topic}: only live messages, nothing retained seen")


class HomeAssistant(Client):
    """Reads discovery configs the way Home Assistant does: entities by
    unique_id, and from them only their state and command topics."""

    def __init__(self, broker: Broker, prefix="homeassistant"):
        super().__init__(broker, topics=(f"{prefix}/#",))
        self.prefix = prefix

    def entity(self, unique_id: str, component: str | None = None) -> dict:
        end = time.monotonic() + DEADLINE
        while True:
            found = self.entities().get(unique_id)
            if found and (component is None or found["component"] == component):
                return found
            if time.monotonic() > end:
                raise AssertionError(f"no entity {unique_id} ({component}): {sorted(self.entities())}")
            time.sleep(0.02)

    def entities(self) -> dict:
        """unique_id -> config (with its component), as the configs stand now."""
        current: dict[str, str] = {}
        with self._changed:
            for _, topic, payload, _ in self.messages:
                if topic.startswith(self.prefix + "/") and topic.endswith("/config"):
                    current[topic] = payload.decode()
        found = {}
        for topic, payload in current.items():
            if not payload:
                continue  # removed
            config = json.loads(payload)
            config["component"] = topic.split("/")[1]
            found[config["unique_id"]] = config
        return found


class Session:
    """ormsim with its commands sent one a line; its output kept and searchable."""

    def __init__(self, boards=("tavro:programmed@1-1",)):
        args = [ORMSIM, "--timeout", "900"]
        for board in boards:
            args += ["--board", board]
        args.append("-")
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.lines: list[str | None] = []
        self._changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            with self._changed:
                self.lines.append(line.rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self.lines.append(None)
            self._changed.notify_all()

    def output(self) -> str:
        with self._changed:
            return "\n".join(line for line in self.lines if line is not None)

    def mark(self) -> int:
        with self._changed:
            return len(self.lines)

    def wait_for(self, pattern: str, start: int = 0) -> re.Match:
        regex = re.compile(pattern)
        end = time.monotonic() + DEADLINE
        with self._changed:
            while True:
                for line in self.lines[start:]:
                    if line is None:
                        raise AssertionError(f"ormsim ended before '{pattern}':\n" + self.output())
                    if (match := regex.search(line)) is not None:
                        return match
                left = end - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no '{pattern}' in ormsim's output:\n" + self.output())
                self._changed.wait(left)

    def count(self, pattern: str) -> int:
        regex = re.compile(pattern)
        with self._changed:
            return sum(1 for line in self.lines if line is not None and regex.search(line))

    def send(self, command: str, answer: str | None = None):
        start = self.mark()
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return self.wait_for(answer, start) if answer else None

    def shown(self, board: int) -> tuple[int, int]:
        """ormsim's own view of a board: (line image, output mask)."""
        match = self.send(f"show {board}",
                          r"lines \d+-0: .*\((0x[0-9a-f]+)\); output mask (0x[0-9a-f]+)")
        return int(match.group(1), 16), int(match.group(2), 16)

    def start_bridge(self, broker: Broker, node: str, *options: str, connected=True) -> int:
        """Starts ormmqtt on the emulated bus; returns its process id."""
        start = self.mark()
        self.send(f"start {ORMMQTT} --broker 127.0.0.1:{broker.port} --node-id {node} "
                  + " ".join(options))
        self.wait_for(rf"ormmqtt: node {node},", start)
        if connected:
            self.wait_for(r"ormmqtt: connected to", start)
        return self.bridge_pid(node)

    def bridge_pid(self, node: str) -> int:
        """The process id of the bridge started with that node id."""
        end = time.monotonic() + DEADLINE
        while True:
            for entry in Path("/proc").iterdir():
                if not entry.name.isdigit():
                    continue
                try:
                    words = (entry / "cmdline").read_bytes().split(b"\0")
                except OSError:
                    continue
                if (words and words[0].endswith(b"ormmqtt") and b"--node-id" in words
                        and words[words.index(b"--node-id") + 1] == node.encode()
                        and self._started_here(int(entry.name))):
                    return int(entry.name)
            if time.monotonic() > end:
                raise AssertionError(f"no ormmqtt for node {node}")
            time.sleep(0.02)

    def _started_here(self, pid: int) -> bool:
        """True when the process descends from this session's ormsim (not a
        bridge of another test run on the same machine)."""
        while pid > 1:
            if pid == self.process.pid:
                return True
            try:
                stat = Path(f"/proc/{pid}/stat").read_text()
            except OSError:
                return False
            pid = int(stat[stat.rindex(")") + 2:].split()[1])
        return False

    def close(self):
        try:
            self.process.stdin.write("quit\n")
            self.process.stdin.close()
        except (BrokenPipeError, ValueError):
            pass
        try:
            self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        # In the sanitizer builds a report from a program of the session
        # (the bridge, ormsim) fails the test that ran it.
        reports = [line for line in self.output().splitlines() if any(
            mark in line for mark in SANITIZER_REPORTS)]
        assert not reports, "a sanitizer report:\n" + self.output()


def running(pid: int) -> bool:
    """Whether the process runs (a zombie ormsim has not reaped yet does not)."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat.rsplit(")", 1)[1].split()[0] != "Z"


def stop_bridge(pid: int, how=signal.SIGTERM):
    try:
        os.kill(pid, how)
    except ProcessLookupError:
        return
    end = time.monotonic() + DEADLINE
    while running(pid):
        assert time.monotonic() < end, f"ormmqtt {pid} did not end"
        time.sleep(0.02)
