# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""Emulated boards for the tests: a board server (board_server.cpp) owns a
umockdev testbed; this process runs under the umockdev preload library and
reaches the boards through the real libormlink.

The environment (set by CTest): ORM_BOARD_SERVER, the server program;
ORMLINK_LIBRARY, the library under test; LD_PRELOAD naming
libumockdev-preload.so.0.
"""

from __future__ import annotations

import os
import subprocess
from dataclasses import dataclass
from typing import Iterator

import pytest


@dataclass(frozen=True)
class Request:
    """One control request as the emulated board saw it."""

    request_type: int
    request: int
    value: int
    index: int
    data: bytes
    stalled: bool


class BoardServer:
    """The emulated USB bus, driven one command a line."""

    def __init__(self, program: str) -> None:
        self._process = subprocess.Popen(
            [program],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
            bufsize=1,
        )

    def ask(self, command: str) -> str:
        assert self._process.stdin is not None and self._process.stdout is not None
        self._process.stdin.write(command + "\n")
        self._process.stdin.flush()
        reply = self._process.stdout.readline().rstrip("\n")
        if not reply or reply.startswith("error"):
            raise RuntimeError(f"board server: '{command}' -> '{reply}'")
        return reply

    def close(self) -> None:
        try:
            self.ask("quit")
        except (RuntimeError, BrokenPipeError):
            pass
        try:
            self._process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()

    # -- the bus ----------------------------------------------------------

    def plug(self, product: int, vendor: int | None = None) -> int:
        command = f"plug {product:x}" + ("" if vendor is None else f" {vendor:x}")
        return int(self.ask(command))

    def plug_at(self, product: int, location: str, serial: str = "") -> int:
        return int(self.ask(f"plug-at {product:x} {location} {serial}".rstrip()))

    def plug_stalling(self, product: int) -> int:
        return int(self.ask(f"plug-stalling {product:x}"))

    def unplug(self, board: int) -> None:
        self.ask(f"unplug {board}")

    def reset(self) -> None:
        self.ask("reset")

    def set_inputs(self, board: int, levels: bytes) -> None:
        self.ask(f"input {board} " + " ".join(f"{b:02x}" for b in levels))

    def tick(self, microseconds: int) -> None:
        self.ask(f"tick {microseconds}")

    def dio(self, board: int) -> tuple[int, bool, bytes]:
        """(output mask, tristate, latches) of the board's lines."""
        mask, tristate, latches = self.ask(f"dio {board}").split()
        return int(mask, 16), tristate == "1", bytes.fromhex(latches.replace("-", ""))

    def counter(self, board: int, block: int, number: int) -> tuple[int, int]:
        """(mode, count) of one counter."""
        mode, count = self.ask(f"counter {board} {block} {number}").split()
        return int(mode), int(count)

    def requests(self, board: int) -> list[Request]:
        words = self.ask(f"requests {board}").split()
        records = []
        for word in words[1:]:
            kind, request, value, index, data, stalled = word.split(":")
            records.append(
                Request(
                    int(kind, 16),
                    int(request, 16),
                    int(value, 16),
                    int(index, 16),
                    bytes.fromhex(data.replace("-", "")),
                    stalled == "1",
                )
            )
        assert len(records) == int(words[0])
        return records


@pytest.fixture(scope="session")
def board_server() -> Iterator[BoardServer]:
    program = os.environ.get("ORM_BOARD_SERVER")
    if not program:
        pytest.fail("ORM_BOARD_SERVER is not set: run the tests through CTest (label python)")
    if "libumockdev-preload" not in os.environ.get("LD_PRELOAD", ""):
        pytest.fail(
            "the tests must run under the umockdev preload library: "
            "LD_PRELOAD=libumockdev-preload.so.0 (CTest sets it)"
        )
    server = BoardServer(program)
    # The library reaches the boards through this testbed from its first call.
    os.environ["UMOCKDEV_DIR"] = server.ask("dir")
    yield server
    server.close()


def read_the_bus_announcements() -> None:
    """Has this process's library read the bus's announcements.

    A process that has looked at the boards listens to the announcements of
    boards coming and going, and reads them at its next look. Under umockdev
    an unread queue holds ten; the next announcement ends the board server
    (its sender gives up on a full queue). Tests whose programs run in
    processes of their own plug and unplug boards while this one looks at
    none: a look after each reset keeps the queue short."""
    import ormlink

    ormlink.boards()


@pytest.fixture
def bus(board_server: BoardServer) -> Iterator[BoardServer]:
    """The emulated bus, empty at the start of each test."""
    board_server.reset()
    read_the_bus_announcements()
    yield board_server
    board_server.reset()
    read_the_bus_announcements()
