# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""A bounded load on loopback: 100 event-stream clients and a burst of
concurrent API requests while the board's lines change; every client sees
every change, in order, and no request fails. Then the bounds: a
connection past them takes the place of one that idles, or is refused at
once; slow clients hold no one up; a request has one deadline."""

import concurrent.futures
import socket
import time

from panel_harness import DEADLINE, Session

CLIENTS = 100
CHANGES = [0x1, 0x3, 0x7, 0xF0, 0xFF00, 0x1234, 0x8000, 0x0, 0xAAAA, 0x5555]
BURST_THREADS = 16
BURST_REQUESTS = 25  # per thread


def test_a_hundred_event_clients_and_a_burst_of_requests(tmp_path):
    sim = Session(boards=("brodny:programmed",))
    try:
        panel = sim.start_panel()
        streams = [panel.events() for _ in range(CLIENTS)]
        assert [s.status for s in streams] == [200] * CLIENTS
        assert all(s.connected.wait(DEADLINE) for s in streams)
        # One more is past the bound.
        extra = panel.events()
        assert extra.status == 503
        extra.close()

        def burst(n):
            statuses = []
            for k in range(BURST_REQUESTS):
                path = ("/api/boards", "/api/boards/0", "/metrics")[k % 3]
                statuses.append(panel.request("GET", path)[0])
            return statuses

        with concurrent.futures.ThreadPoolExecutor(BURST_THREADS) as pool:
            futures = [pool.submit(burst, n) for n in range(BURST_THREADS)]
            for value in CHANGES:  # each held until the panel has seen it
                sim.send(f"input 1 {value:#x}")
                panel.wait_until(f"lines {value:#x}", lambda b, v=value: b["lines"] == v, "/api/boards/0")
            statuses = [s for f in futures for s in f.result()]
        assert statuses == [200] * (BURST_THREADS * BURST_REQUESTS)

        for stream in streams:
            seen = [stream.next("lines")["value"] for _ in CHANGES]
            assert seen == CHANGES
        for stream in streams:
            stream.close()
    finally:
        sim.close()


def read_all(sock):
    """What the server sends until it closes the connection."""
    reply = b""
    try:
        while chunk := sock.recv(65536):
            reply += chunk
    except ConnectionResetError:
        pass
    return reply


def test_past_the_bound_an_idle_connection_makes_room_and_extra_event_clients_are_closed():
    sim = Session(boards=("brodny:programmed",))
    try:
        panel = sim.start_panel("--max-connections", "3", "--max-event-clients", "2")
        streams = [panel.events() for _ in range(2)]
        assert [s.status for s in streams] == [200, 200]
        # A third event stream is refused, and its connection closed at once.
        extra = panel.events()
        assert extra.status == 503 and extra.headers["connection"] == "close"
        extra.socket.settimeout(DEADLINE)
        read_all(extra.socket)
        extra.close()
        # The third place is held by a connection that sends nothing; a
        # newcomer takes its place.
        idle = socket.create_connection(("127.0.0.1", panel.port))
        idle.settimeout(DEADLINE)
        time.sleep(0.2)
        assert panel.request("GET", "/api/boards")[0] == 200
        assert read_all(idle) == b""  # let go without an answer: it asked nothing
        idle.close()
        for stream in streams:
            stream.close()
    finally:
        sim.close()


SLOW_CLIENTS = 300


def test_a_normal_client_is_answered_within_a_second_while_300_slow_clients_hold_connections():
    """Each slow client sends a header line every 2 s and, when let go,
    comes back half a second later; meanwhile every plain request is
    answered within 1 s."""
    import threading
    sim = Session(boards=("brodny:programmed",))
    stop = threading.Event()
    try:
        panel = sim.start_panel()
        head = b"GET /api/boards HTTP/1.1\r\nHost: " + panel.host.encode() + b"\r\n"

        def slow():
            while not stop.is_set():
                try:
                    with socket.create_connection(("127.0.0.1", panel.port), timeout=DEADLINE) as s:
                        s.sendall(head)
                        s.settimeout(2)
                        while not stop.is_set():
                            try:
                                s.recv(4096)  # an answer, or let go: come back
                                break
                            except socket.timeout:
                                s.sendall(b"X-Slow: 1\r\n")
                except OSError:
                    pass
                stop.wait(0.5)

        threads = [threading.Thread(target=slow, daemon=True) for _ in range(SLOW_CLIENTS)]
        for thread in threads:
            thread.start()
        time.sleep(3)  # all connected and sending
        slowest = 0.0
        end = time.monotonic() + 9  # past the 10 s the first slow requests may take
        while time.monotonic() < end:
            started = time.monotonic()
            status, _, boards = panel.request("GET", "/api/boards")
            slowest = max(slowest, time.monotonic() - started)
            assert status == 200 and boards[0]["model"] == "Brodny"
            time.sleep(0.2)
        assert slowest < 1.0, slowest
    finally:
        stop.set()
        sim.close()


def test_a_request_that_trickles_in_is_cut_off_at_its_deadline():
    sim = Session(boards=("brodny:programmed",))
    try:
        panel = sim.start_panel()
        with socket.create_connection(("127.0.0.1", panel.port), timeout=DEADLINE) as s:
            started = time.monotonic()
            s.sendall(b"GET /api/boards HTTP/1.1\r\nHost: " + panel.host.encode() + b"\r\n")
            s.settimeout(2)
            reply = b""
            while not reply and time.monotonic() - started < DEADLINE:
                try:
                    reply = s.recv(4096)
                except socket.timeout:
                    s.sendall(b"X-Slow: 1\r\n")  # every read is well within its own time-out
            assert reply.startswith(b"HTTP/1.1 408 "), reply
            assert b"Connection: close" in reply
            assert 9 < time.monotonic() - started < DEADLINE
    finally:
        sim.close()
