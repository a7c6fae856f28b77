# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""ormpanel on boards emulated by ormsim, for the panel's tests.

ormsim runs with its session read from a pipe: the tests plug, unplug and
drive the boards through it, and ormsim starts ormpanel on its emulated bus.
The tests reach the panel over HTTP on loopback like any client. Every wait
is on a condition (a line of output, an answer), bounded by a deadline.

The environment (set by CTest): ORMSIM, ORMPANEL.
"""

from __future__ import annotations

import http.client
import json
import os
import queue
import re
import socket
import subprocess
import threading
import time

ORMSIM = os.environ["ORMSIM"]
ORMPANEL = os.environ["ORMPANEL"]
DEADLINE = 20.0  # seconds any single wait may take before the test fails


class Session:
    """ormsim with its commands sent one a line; its output kept and searchable."""

    def __init__(self, boards=("tavro:programmed@1-1", "brodny:programmed@1-2"), wall_clock=False,
                 extra_env=None):
        args = [ORMSIM, "--timeout", "900"]
        if wall_clock:
            args.append("--wall-clock")
        for board in boards:
            args += ["--board", board]
        args.append("-")
        env = dict(os.environ)
        env.update(extra_env or {})
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, bufsize=1, env=env)
        self.lines: list[str] = []
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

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

    def wait_for(self, pattern: str, start: int = 0) -> re.Match:
        """The first output line from `start` on matching pattern."""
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

    def send(self, command: str, answer: str | None = None) -> re.Match | None:
        """Sends a session command; with `answer`, waits for a line matching it."""
        with self._changed:
            start = len(self.lines)
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return self.wait_for(answer, start) if answer else None

    def start_panel(self, *options: str) -> "Panel":
        with self._changed:
            start = len(self.lines)
        self.send(f"start {ORMPANEL} --listen 127.0.0.1:0 " + " ".join(options))
        match = self.wait_for(r"ormpanel: serving http://127\.0\.0\.1:(\d+)/", start)
        return Panel(int(match.group(1)))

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


class Panel:
    """A client of one running panel."""

    def __init__(self, port: int, token: str | None = None):
        self.port = port
        self.host = f"127.0.0.1:{port}"
        self.token = token

    def request(self, method: str, path: str, body=None, headers=None, raw: bytes | None = None):
        """(status, headers, body): body parsed as JSON when it is JSON."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=DEADLINE)
        sent = {"Host": self.host}
        if self.token:
            sent["Authorization"] = "Bearer " + self.token
        data = raw
        if body is not None:
            data = json.dumps(body).encode()
            sent["Content-Type"] = "application/json"
        sent.update(headers or {})
        sent = {k: v for k, v in sent.items() if v is not None}
        try:
            connection.request(method, path, body=data, headers=sent)
            response = connection.getresponse()
            payload = response.read()
            content_type = response.getheader("Content-Type", "")
            value = json.loads(payload) if content_type.startswith("application/json") else payload.decode()
            return response.status, dict(response.getheaders()), value
        finally:
            connection.close()

    def get(self, path: str):
        status, _, value = self.request("GET", path)
        assert status == 200, (path, status, value)
        return value

    def put(self, path: str, body):
        return self.request("PUT", path, body=body)

    def board(self, name) -> dict:
        return self.get(f"/api/boards/{name}")

    def wait_until(self, what, condition, path="/api/boards"):
        """Polls GET path until condition(value) holds."""
        end = time.monotonic() + DEADLINE
        while True:
            value = self.get(path)
            if condition(value):
                return value
            if time.monotonic() > end:
                raise AssertionError(f"{what}: never seen; last {path}: {value}")
            time.sleep(0.02)

    def events(self, **kwargs) -> "EventStream":
        return EventStream(self, **kwargs)


class EventStream:
    """A client of GET /api/events: its events (name, data) in a queue."""

    def __init__(self, panel: Panel, path="/api/events", headers=None):
        self.events: queue.Queue = queue.Queue()
        self.socket = socket.create_connection(("127.0.0.1", panel.port), timeout=DEADLINE)
        lines = [f"GET {path} HTTP/1.1", f"Host: {panel.host}", "Accept: text/event-stream"]
        if panel.token:
            lines.append("Authorization: Bearer " + panel.token)
        lines += [f"{k}: {v}" for k, v in (headers or {}).items()]
        self.socket.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        self.file = self.socket.makefile("rb")
        status_line = self.file.readline().decode()
        self.status = int(status_line.split()[1])
        self.headers = {}
        while (line := self.file.readline().decode().rstrip("\r\n")) != "":
            name, _, value = line.partition(":")
            self.headers[name.lower()] = value.strip()
        self.connected = threading.Event()
        if self.status == 200:
            threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        name, data = None, []
        try:
            while True:
                size_line = self.file.readline()
                if not size_line:
                    break
                size = int(size_line.strip(), 16)
                chunk = self.file.read(size + 2)[:-2].decode() if size else ""
                if size == 0:
                    break
                for line in chunk.split("\n"):
                    if line.startswith(": connected"):
                        self.connected.set()
                    elif line.startswith("event: "):
                        name = line[7:]
                    elif line.startswith("data: "):
                        data.append(line[6:])
                    elif line == "" and name is not None:
                        self.events.put((name, json.loads("\n".join(data))))
                        name, data = None, []
        except (OSError, ValueError):
            pass
        self.events.put(("closed", None))

    def next(self, name: str, condition=lambda data: True) -> dict:
        """The next event of that name meeting condition (others are passed over)."""
        end = time.monotonic() + DEADLINE
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no '{name}' event")
            try:
                got, data = self.events.get(timeout=left)
            except queue.Empty:
                raise AssertionError(f"no '{name}' event") from None
            if got == "closed":
                raise AssertionError(f"the stream closed before a '{name}' event")
            if got == name and condition(data):
                return data

    def close(self):
        try:
            self.socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.socket.close()
