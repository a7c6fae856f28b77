# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""A bounded load on loopback: 100 event-stream clients and a burst of
concurrent API requests while the board's lines change; every client sees
every change, in order, and no request fails. Then the bounds: past them,
503."""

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


def test_connections_past_the_bound_get_503_and_the_bound_frees_again():
    sim = Session(boards=("brodny:programmed",))
    try:
        panel = sim.start_panel("--max-connections", "6", "--max-event-clients", "2")
        idle = [socket.create_connection(("127.0.0.1", panel.port)) for _ in range(6)]
        try:
            end = time.monotonic() + DEADLINE
            while True:  # until the server has taken all six in
                status, headers, answer = panel.request("GET", "/api/boards")
                if status == 503:
                    break
                assert time.monotonic() < end
            assert answer == {"error": "Too many connections; try again later."}
            assert headers["Connection"] == "close"
        finally:
            for s in idle:
                s.close()
        end = time.monotonic() + DEADLINE
        while panel.request("GET", "/api/boards")[0] != 200:  # the six threads free again
            assert time.monotonic() < end
            time.sleep(0.02)
    finally:
        sim.close()
