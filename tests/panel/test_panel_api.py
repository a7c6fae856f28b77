# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""ormpanel's JSON API, event stream and metrics on emulated boards: every
endpoint's good path, then every error status as a table."""

import csv
import io
import re
import shutil
import subprocess

import pytest

from panel_harness import ORMPANEL


def shown(session, board):
    """ormsim's own view of a board: (line image, output mask)."""
    match = session.send(f"show {board}", r"lines \d+-0: .*\((0x[0-9a-f]+)\); output mask (0x[0-9a-f]+)")
    return int(match.group(1), 16), int(match.group(2), 16)


def test_boards_are_listed_with_their_resources(panel):
    boards = panel.get("/api/boards")
    assert [(b["index"], b["model"], b["product_id"], b["dio_bytes"], b["counter_blocks"],
             b["connected"]) for b in boards] == [(0, "Tavro", 0x8001, 4, 3, True),
                                                  (1, "Brodny", 0x8030, 2, 0, True)]
    for board in boards:
        assert set(board) >= {"index", "location", "serial", "model", "product_id", "dio_bytes",
                              "counter_blocks", "lines", "outputs", "connected"}
    assert panel.board(1)["model"] == "Brodny"


def test_a_put_of_the_lines_changes_the_emulated_board(session, panel):
    status, _, board = panel.put("/api/boards/0/config", {"mask": 0b0011, "initial": 0})
    assert status == 200 and board["outputs"] == 0b0011
    assert shown(session, 1)[1] == 0b0011
    status, _, board = panel.put("/api/boards/0/lines", {"value": 0xA55A})
    assert status == 200 and board["lines"] == 0xA55A
    assert shown(session, 1)[0] == 0xA55A
    status, _, board = panel.put("/api/boards/0/lines/15", {"value": 0})
    assert status == 200 and board["lines"] == 0x255A
    status, _, board = panel.put("/api/boards/0/lines/0", {"value": 1})
    assert status == 200 and board["lines"] == 0x255B
    assert shown(session, 1)[0] == 0x255B
    assert panel.board(0)["lines"] == 0x255B


def test_tristate_makes_every_byte_an_input(session, panel):
    status, _, board = panel.put("/api/boards/1/config", {"tristate": True})
    assert status == 200 and board["tristate"] and board["outputs"] == 0
    assert shown(session, 2)[1] == 0
    status, _, board = panel.put("/api/boards/1/config", {"mask": 0, "initial": 0})
    assert status == 200 and not board["tristate"]


def test_boards_are_named_by_location_and_found_by_index_location_and_serial(fresh):
    # ormsim board 1 is the Brodny, placed on a hub port with a serial number
    # that holds a '-' (it must not pass for a location); board 2 the Tavro.
    sim = fresh(boards=("brodny:programmed@1-4.2#PN-0042", "tavro:programmed@1-3"))
    panel = sim.start_panel()
    assert [(b["name"], b["key"], b["index"], b["location"], b["serial"], b["model"])
            for b in panel.get("/api/boards")] == [("1-3", "1-3", 0, "1-3", "", "Tavro"),
                                                   ("1-4.2", "1-4.2", 1, "1-4.2", "PN-0042", "Brodny")]
    for value, name in ((0x0101, "1"), (0x0202, "1-4.2"), (0x0404, "serial:PN-0042")):
        sim.send(f"input 1 {value:#06x}")
        board = panel.wait_until(f"{value:#x} on {name}", lambda b: b["lines"] == value,
                                 f"/api/boards/{name}")
        assert (board["name"], board["model"]) == ("1-4.2", "Brodny")
        assert shown(sim, 1)[0] == value
    sim.send("input 1 0x0000")
    status, _, board = panel.put("/api/boards/serial:PN-0042/config", {"mask": 0b11, "initial": 0})
    assert status == 200 and board["name"] == "1-4.2" and shown(sim, 1) == (0, 0b11)
    status, _, board = panel.put("/api/boards/1-4.2/lines", {"value": 0x5AA5})
    assert status == 200 and board["lines"] == 0x5AA5 and shown(sim, 1) == (0x5AA5, 0b11)
    status, _, board = panel.put("/api/boards/1/lines/0", {"value": 0})
    assert status == 200 and board["lines"] == 0x5AA4 and shown(sim, 1) == (0x5AA4, 0b11)
    for name in ("3", "1-4", "1-4.2.1", "serial:PN", "serial:", "serial:pn-0042"):
        status, _, answer = panel.request("GET", f"/api/boards/{name}")
        assert status == 404 and name in answer["error"], name
    metrics = panel.request("GET", "/metrics")[2]
    assert 'ormel_line{board="1-4.2",line="2"} 1' in metrics
    assert 'ormel_line{board="1-4.2",line="0"} 0' in metrics
    assert 'ormel_board_connected{board="1-3",model="Tavro"} 1' in metrics
    status, headers, _ = panel.request("GET", "/api/boards/serial:PN-0042/history?format=vcd")
    assert status == 200 and 'filename="board-1-4.2.vcd"' in headers["Content-Disposition"]


def test_an_input_driven_through_ormsim_shows_in_get_and_in_the_event_stream(session, panel):
    stream = panel.events()
    try:
        assert stream.status == 200 and stream.headers["content-type"] == "text/event-stream"
        assert stream.connected.wait(20)
        session.send("input 2 0x8001")
        event = stream.next("lines", lambda d: d["board"] == "1-2" and d["value"] == 0x8001)
        assert event["time"] > 0
        assert panel.board(1)["lines"] == 0x8001
        session.send("input 2 0x0")
        stream.next("lines", lambda d: d["board"] == "1-2" and d["value"] == 0)
    finally:
        stream.close()


def test_a_counter_set_through_the_api_counts_on_the_board(session, panel):
    status, _, counter = panel.put("/api/boards/0/counters/1/2", {"mode": 2, "load": 1000})
    assert status == 200 and (counter["mode"], counter["load"]) == (2, 1000)
    stream = panel.events()
    try:
        assert stream.connected.wait(20)
        session.send("tick 101", r"ormsim> tick 101")
        event = stream.next("counter", lambda d: d["value"] == 900)
        assert (event["board"], event["block"], event["counter"]) == ("1-1", 1, 2)
    finally:
        stream.close()
    assert panel.get("/api/boards/0/counters/1/2")["value"] == 900
    metrics = panel.request("GET", "/metrics")[2]
    assert 'ormel_8254_value{board="1-1",block="1",counter="2"} 900' in metrics
    status, _, counter = panel.put("/api/boards/0/counters/1/2", {"mode": 0})
    assert status == 200 and counter["mode"] == 0 and counter["load"] == 1000


def test_metrics_show_boards_lines_requests_and_the_poll_histogram(session, panel):
    session.send("input 2 0x0004")
    panel.wait_until("line 2 of board 1", lambda b: b["lines"] == 4, "/api/boards/1")
    status, headers, text = panel.request("GET", "/metrics")
    assert status == 200 and headers["Content-Type"].startswith("text/plain; version=0.0.4")
    assert 'ormel_board_connected{board="1-1",model="Tavro"} 1' in text
    assert 'ormel_line{board="1-2",line="2"} 1' in text
    assert 'ormel_line{board="1-2",line="3"} 0' in text
    assert re.search(r"^ormel_requests_total \d+$", text, re.M)
    assert re.search(r"^ormel_request_failures_total \d+$", text, re.M)
    assert re.search(r'^ormel_poll_seconds_bucket\{le="\+Inf"\} [1-9]\d*$', text, re.M)
    assert "# TYPE ormel_poll_seconds histogram" in text
    before = int(re.search(r"^ormel_request_failures_total (\d+)$", text, re.M).group(1))
    panel.request("GET", "/api/boards/9")
    after = panel.request("GET", "/metrics")[2]
    assert int(re.search(r"^ormel_request_failures_total (\d+)$", after, re.M).group(1)) == before + 1
    assert re.search(r"^ormel_discovery_failing 0$", after, re.M)
    assert re.search(r"^ormel_discovery_failures_total 0$", after, re.M)


@pytest.mark.skipif(shutil.which("promtool") is None, reason="promtool (Debian's prometheus) is missing")
def test_metrics_pass_promtools_check(session, panel):
    # Every kind of line present: a counter in use, a board gone.
    assert panel.put("/api/boards/0/counters/0/1", {"mode": 2, "load": 500})[0] == 200
    text = panel.request("GET", "/metrics")[2]
    assert "ormel_8254_value{" in text
    assert "# TYPE ormel_8254_counts_total counter" in text
    assert 'ormel_8254_counts_total{board="1-1",block="0",counter="1"} ' in text
    check = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True,
                           text=True, timeout=60)
    assert check.returncode == 0 and check.stdout + check.stderr == "", check.stdout + check.stderr


@pytest.mark.parametrize("fmt", ["csv", "vcd"])
def test_the_history_downloads_in_the_recorders_formats(session, panel, fmt):
    session.send("input 2 0x0100")
    panel.wait_until("board 1 at 0x100", lambda b: b["lines"] == 0x100, "/api/boards/1")
    status, headers, text = panel.request("GET", f"/api/boards/1/history?format={fmt}&seconds=30")
    assert status == 200
    assert f'filename="board-1-2.{fmt}"' in headers["Content-Disposition"]
    if fmt == "csv":
        rows = list(csv.DictReader(io.StringIO(text)))
        assert list(rows[0]) == ["time_s", "lines", "start_utc"]
        assert rows[0]["time_s"] == "0.000000"
        assert rows[-1]["lines"] == "0x0100"
        times = [float(r["time_s"]) for r in rows]
        assert times == sorted(times)
    else:
        assert "$timescale 1 us $end" in text and "$var wire 1 ! line0 $end" in text
        assert "$var wire 1 0 line15 $end" in text
        assert "$dumpvars" in text


def test_the_page_and_its_files_are_served(panel):
    status, headers, text = panel.request("GET", "/")
    assert status == 200 and headers["Content-Type"].startswith("text/html")
    assert '<script src="panel.js"' in text
    for name, kind in [("panel.js", "text/javascript"), ("panel.css", "text/css")]:
        status, headers, _ = panel.request("GET", "/" + name)
        assert status == 200 and headers["Content-Type"].startswith(kind)


BIG = b'{"value": 1, "pad": "' + b"x" * 5000 + b'"}'

# (what, method, path, JSON body or None, raw body, extra headers, status)
ERRORS = [
    ("unknown board index", "GET", "/api/boards/7", None, None, {}, 404),
    ("unknown serial", "GET", "/api/boards/serial:XYZ", None, None, {}, 404),
    ("unknown location", "GET", "/api/boards/1-9.9", None, None, {}, 404),
    ("name of no form", "GET", "/api/boards/tavro", None, None, {}, 404),
    ("name not UTF-8", "GET", "/api/boards/%FF%FE", None, None, {}, 404),
    ("unknown path", "GET", "/api/nothing", None, None, {}, 404),
    ("unknown page", "GET", "/nothing.html", None, None, {}, 404),
    ("lines beyond the board", "PUT", "/api/boards/0/lines", {"value": 1 << 32}, None, {}, 400),
    ("negative value", "PUT", "/api/boards/0/lines", {"value": -1}, None, {}, 400),
    ("value as text", "PUT", "/api/boards/0/lines", {"value": "1"}, None, {}, 400),
    ("value as fraction", "PUT", "/api/boards/0/lines", {"value": 1.5}, None, {}, 400),
    ("value missing", "PUT", "/api/boards/0/lines", {}, None, {}, 400),
    ("unknown field", "PUT", "/api/boards/0/lines", {"value": 1, "valeu": 1}, None, {}, 400),
    ("malformed JSON", "PUT", "/api/boards/0/lines", None, b'{"value":', {"Content-Type": "application/json"}, 400),
    ("JSON not an object", "PUT", "/api/boards/0/lines", None, b"[1]", {"Content-Type": "application/json"}, 400),
    ("line beyond the board", "PUT", "/api/boards/1/lines/16", {"value": 1}, None, {}, 404),
    ("line not a number", "PUT", "/api/boards/0/lines/x", {"value": 1}, None, {}, 400),
    ("line value 2", "PUT", "/api/boards/0/lines/3", {"value": 2}, None, {}, 400),
    ("line of an input byte", "PUT", "/api/boards/0/lines/31", {"value": 1}, None, {}, 409),
    ("mask beyond the bytes", "PUT", "/api/boards/1/config", {"mask": 4}, None, {}, 400),
    ("initial beyond the lines", "PUT", "/api/boards/1/config", {"mask": 1, "initial": 1 << 16}, None, {}, 400),
    ("tristate not boolean", "PUT", "/api/boards/1/config", {"tristate": 1}, None, {}, 400),
    ("counter on a board without", "GET", "/api/boards/1/counters/0/0", None, None, {}, 404),
    ("block beyond the board", "GET", "/api/boards/0/counters/3/0", None, None, {}, 404),
    ("counter 3", "PUT", "/api/boards/0/counters/0/3", {"mode": 0}, None, {}, 404),
    ("mode 6", "PUT", "/api/boards/0/counters/0/0", {"mode": 6}, None, {}, 400),
    ("load beyond 16 bits", "PUT", "/api/boards/0/counters/0/0", {"mode": 2, "load": 65536}, None, {}, 400),
    ("history format", "GET", "/api/boards/0/history?format=xls", None, None, {}, 400),
    ("history too long", "GET", "/api/boards/0/history?seconds=100000", None, None, {}, 400),
    ("history of an unknown board", "GET", "/api/boards/9/history", None, None, {}, 404),
    ("PUT on the board list", "PUT", "/api/boards", {"value": 1}, None, {}, 405),
    ("DELETE a board's lines", "DELETE", "/api/boards/0/lines", {"value": 1}, None, {}, 405),
    ("GET of the lines", "GET", "/api/boards/0/lines", None, None, {}, 405),
    ("PUT of the metrics", "PUT", "/metrics", {"value": 1}, None, {}, 405),
    ("body too large", "PUT", "/api/boards/0/lines", None, BIG, {"Content-Type": "application/json"}, 413),
    ("text body", "PUT", "/api/boards/0/lines", None, b'{"value": 1}', {"Content-Type": "text/plain"}, 415),
    ("form body", "PUT", "/api/boards/0/lines", None, b"value=1", {"Content-Type": "application/x-www-form-urlencoded"}, 415),
    ("no content type", "PUT", "/api/boards/0/lines", None, b'{"value": 1}', {}, 415),
    ("foreign Host", "GET", "/api/boards", None, None, {"Host": "attacker.example:8420"}, 403),
    ("foreign Host for the page", "GET", "/", None, None, {"Host": "attacker.example"}, 403),
    ("Host on another port", "GET", "/metrics", None, None, {"Host": "127.0.0.1:1"}, 403),
    ("foreign Origin writing", "PUT", "/api/boards/0/lines", {"value": 1}, None, {"Origin": "http://attacker.example"}, 403),
    ("null Origin writing", "PUT", "/api/boards/0/lines", {"value": 1}, None, {"Origin": "null"}, 403),
    ("too many header fields", "GET", "/api/boards", None, None, {f"X-Field-{n}": "1" for n in range(80)}, 431),
]


@pytest.mark.parametrize("case", ERRORS, ids=[case[0] for case in ERRORS])
def test_errors_get_their_status_and_a_json_message_and_never_write(session, panel, case):
    _, method, path, body, raw, headers, expected = case
    before = shown(session, 1)
    status, answer_headers, answer = panel.request(method, path, body=body, raw=raw, headers=headers)
    assert status == expected, answer
    assert answer_headers["Content-Type"].startswith("application/json")
    assert isinstance(answer, dict) and set(answer) == {"error"} and answer["error"]
    assert shown(session, 1) == before


def test_writes_from_the_pages_own_origin_are_accepted(panel):
    for host in (panel.host, f"localhost:{panel.port}"):
        status, _, board = panel.request("PUT", "/api/boards/0/config", body={"mask": 1, "initial": 0},
                                         headers={"Host": host, "Origin": f"http://{host}"})
        assert status == 200 and board["outputs"] == 1


def test_a_request_with_no_host_header_is_refused(panel):
    import socket
    with socket.create_connection(("127.0.0.1", panel.port), timeout=20) as s:
        s.sendall(b"GET /api/boards HTTP/1.0\r\n\r\n")
        reply = b""
        while chunk := s.recv(4096):
            reply += chunk
    assert reply.startswith(b"HTTP/1.1 403 ")


def raw_exchange(panel, head: bytes, body_parts=(), wait=20.0):
    """Sends a request as bytes (the head, then each body part while the
    server takes them) and reads until the server closes: (answer, whether
    the server closed the connection)."""
    import socket
    with socket.create_connection(("127.0.0.1", panel.port), timeout=wait) as s:
        s.sendall(head)
        try:
            for part in body_parts:
                s.sendall(part)
        except OSError:
            pass  # the server stopped reading: its answer is what counts
        reply = b""
        try:
            while chunk := s.recv(65536):
                reply += chunk
        except ConnectionResetError:
            pass
        except socket.timeout:
            return reply, False
    return reply, True


def chunked(payload: bytes, size=1024):
    for start in range(0, len(payload), size):
        piece = payload[start:start + size]
        yield b"%x\r\n" % len(piece) + piece + b"\r\n"
    yield b"0\r\n\r\n"


def test_every_body_meets_one_bound_before_it_is_read_and_the_head_is_bounded(session, panel):
    host = b"Host: " + panel.host.encode() + b"\r\n"
    put = b"PUT /api/boards/0/lines HTTP/1.1\r\n" + host + b"Content-Type: application/json\r\n"
    two_megabytes = b'{"value": 1, "pad": "' + b"x" * (2 << 20) + b'"}'
    # (what, head, body parts, status, other header the answer must have)
    table = [
        ("chunked body past the bound", put + b"Transfer-Encoding: chunked\r\n\r\n",
         chunked(two_megabytes), 413, None),
        ("100 MB announced", put + b"Content-Length: 100000000\r\n\r\n", (), 413, None),
        ("length beyond any number", put + b"Content-Length: 99999999999999999999999\r\n\r\n", (),
         413, None),
        ("length not a number", put + b"Content-Length: 12x\r\n\r\n", (), 400, None),
        ("both length and chunked", put + b"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
         (), 400, None),
        ("unknown transfer coding", put + b"Transfer-Encoding: gzip\r\n\r\n", (), 501, None),
        ("two Host headers", b"GET /api/boards HTTP/1.1\r\n" + host + b"Host: evil.example\r\n\r\n",
         (), 400, None),
        ("two lengths", put + b"Content-Length: 11\r\nContent-Length: 0\r\n\r\n",
         (b'{"value":3}',), 400, None),
        ("two transfer codings", put + b"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
         chunked(b'{"value": 3}'), 400, None),
        ("two content types", put + b"Content-Type: text/plain\r\nContent-Length: 11\r\n\r\n",
         (b'{"value":3}',), 400, None),
        ("two Origins", put + b"Origin: http://" + panel.host.encode() +
         b"\r\nOrigin: http://attacker.example\r\nContent-Length: 11\r\n\r\n", (b'{"value":3}',), 400, None),
        ("a 9 KB header line", b"GET /api/boards HTTP/1.1\r\n" + host + b"X-Big: " + b"a" * 9000 +
         b"\r\n\r\n", (), 431, None),
        ("DELETE on a counter", b"DELETE /api/boards/0/counters/0/0 HTTP/1.1\r\n" + host + b"\r\n",
         (), 405, b"Allow: GET, HEAD, PUT"),
        ("POST on the lines", b"POST /api/boards/0/lines HTTP/1.1\r\n" + host +
         b"Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n", chunked(b"{}"),
         405, b"Allow: PUT"),
    ]
    for what, head, parts, status, header in table:
        before = shown(session, 1)
        reply, closed = raw_exchange(panel, head, parts)
        assert reply.startswith(b"HTTP/1.1 %d " % status), (what, reply[:200])
        if header:
            assert header in reply, what
        if status in (400, 413, 431, 501):
            assert closed and b"Connection: close" in reply, what  # nothing more is read from it
        assert shown(session, 1) == before, what
    # Within the bound, a chunked body is as good as one with a length.
    assert panel.put("/api/boards/0/config", {"mask": 0b0011, "initial": 0})[0] == 200
    reply, _ = raw_exchange(panel, put + b"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n",
                            chunked(b'{"value": 4660}', 4))
    assert reply.startswith(b"HTTP/1.1 200 "), reply[:200]
    assert shown(session, 1)[0] == 0x1234


def test_a_request_without_the_token_is_refused_before_its_body_is_read(fresh, tmp_path):
    token_file = tmp_path / "token"
    token_file.write_text("t0ken\n")
    sim = fresh(boards=("tavro:programmed",))
    panel = sim.start_panel("--token-file", str(token_file))
    head = (b"PUT /api/boards/0/lines HTTP/1.1\r\nHost: " + panel.host.encode() +
            b"\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n")
    reply, closed = raw_exchange(panel, head, chunked(b"x" * (8 << 20), 65536))
    assert reply.startswith(b"HTTP/1.1 401 ") and closed


def test_a_half_sent_request_times_out_without_holding_up_others(panel):
    import socket
    import time
    with socket.create_connection(("127.0.0.1", panel.port), timeout=30) as slow:
        slow.sendall(b"PUT /api/boards/0/lines HTTP/1.1\r\nHost: " + panel.host.encode() +
                     b"\r\nContent-Type: application/json\r\nContent-Length: 20\r\n\r\n{\"val")
        assert panel.get("/api/boards")[0]["model"] == "Tavro"  # served meanwhile
        started = time.monotonic()
        reply = b""
        while chunk := slow.recv(4096):
            reply += chunk
        assert time.monotonic() - started < 25  # the server closed it (read timeout)
    assert not reply.startswith(b"HTTP/1.1 200")


def test_the_read_only_panel_serves_reads_and_refuses_writes(fresh):
    sim = fresh(boards=("tavro:programmed",))
    panel = sim.start_panel("--read-only")
    assert panel.board(0)["model"] == "Tavro"
    status, _, answer = panel.put("/api/boards/0/lines", {"value": 1})
    assert status == 403 and answer == {"error": "The panel is read-only."}
    status, _, answer = panel.request("POST", "/api/boards/0/preset", body={})
    assert status == 403 and answer == {"error": "The panel is read-only."}
    assert panel.request("GET", "/metrics")[0] == 200
    assert panel.request("GET", "/")[0] == 200


def test_the_token_is_required_and_compared(fresh, tmp_path):
    token_file = tmp_path / "token"
    token_file.write_text("s3cret-token\n")
    sim = fresh(boards=("tavro:programmed",))
    panel = sim.start_panel("--token-file", str(token_file))
    assert "s3cret-token" not in sim.output()
    table = [(None, 401), ("Bearer wrong", 401), ("Bearer s3cret-tokenX", 401), ("Basic s3cret-token", 401),
             ("Bearer s3cret-token", 200)]
    for authorization, expected in table:
        for path in ("/api/boards", "/metrics"):
            status, headers, _ = panel.request("GET", path, headers={"Authorization": authorization})
            assert status == expected, (authorization, path)
            if expected == 401:
                assert headers["WWW-Authenticate"] == "Bearer"
    assert panel.request("GET", "/")[0] == 200  # the page itself holds no data
    # With the token, a request from another origin may write (it is no browser's ambient credential).
    status, _, _ = panel.request("PUT", "/api/boards/0/config", body={"mask": 1},
                                 headers={"Authorization": "Bearer s3cret-token", "Origin": "http://elsewhere"})
    assert status == 200
    status, _, _ = panel.request("PUT", "/api/boards/0/lines", body={"value": 1},
                                 headers={"Origin": "http://elsewhere"})
    assert status == 401
    panel.token = "s3cret-token"
    stream = panel.events()
    assert stream.status == 200
    stream.close()
    panel.token = None
    assert panel.events(path="/api/events?access_token=s3cret-token").status == 200
    assert panel.events(path="/api/events?access_token=wrong").status == 401
    assert "s3cret-token" not in sim.output()


@pytest.mark.parametrize("args, message", [
    (["--listen", "0.0.0.0:0"], "give a bearer token with --token-file FILE"),
    (["--listen", "0.0.0.0:0", "--token-file", "/nonexistent/token"], "cannot read the token file"),
    (["--listen", "localhost"], "cannot read 'localhost' for --listen"),
    (["--interval", "0"], "--interval takes a time from 1ms to 60s"),
    (["--bogus"], "unknown option '--bogus'"),
    (["--presets", "/nonexistent/boards.toml"], "/nonexistent/boards.toml: cannot read it"),
])
def test_bad_start_options_are_refused(args, message):
    import subprocess
    run = subprocess.run([ORMPANEL, *args], capture_output=True, text=True, timeout=30)
    assert run.returncode == 2 and message in run.stderr and run.stdout == ""


def test_an_empty_token_file_is_said_to_hold_no_token(tmp_path):
    import subprocess
    empty = tmp_path / "token"
    empty.write_text("")
    run = subprocess.run([ORMPANEL, "--listen", "127.0.0.1:0", "--token-file", str(empty)],
                         capture_output=True, text=True, timeout=30)
    assert run.returncode == 2
    assert run.stderr == f"ormpanel: the token file {empty} holds no token on its first line\n"


def test_a_name_that_only_looks_like_loopback_is_not_served_without_a_token():
    import subprocess
    run = subprocess.run([ORMPANEL, "--listen", "127.evil.example:0"], capture_output=True,
                         text=True, timeout=60)
    assert run.returncode != 0 and "serving" not in run.stdout


def blocks_signal(pid, number):
    """True once the process blocks signal `number` (its main has begun)."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("SigBlk:"):
                return bool(int(line.split()[1], 16) >> (number - 1) & 1)
    return False


@pytest.mark.parametrize("signal_name", ["SIGTERM", "SIGINT"])
def test_a_stop_at_any_moment_of_start_up_ends_the_panel_with_status_0(signal_name):
    """Signalled at various moments from the start of its main (options,
    binding, the first poll, the start of serving) and once it serves, the
    panel ends with its usual status 0."""
    import signal
    import subprocess
    import time
    number = getattr(signal, signal_name)
    for delay in (0.0, 0.0005, 0.001, 0.002, 0.004, 0.008, 0.016, 0.032, 0.1, None):
        panel = subprocess.Popen([ORMPANEL, "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        end = time.monotonic() + 20
        while not blocks_signal(panel.pid, number):
            assert time.monotonic() < end, "the panel never started"
            time.sleep(0.0002)
        if delay is None:  # once it serves
            assert panel.stdout.readline().startswith("ormpanel: serving ")
        else:
            time.sleep(delay)
        panel.send_signal(number)
        try:
            out, err = panel.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            panel.kill()
            panel.communicate()
            raise AssertionError(f"{signal_name} after {delay} s: the panel did not stop") from None
        assert panel.returncode == 0, (signal_name, delay, panel.returncode, err)
        assert out.endswith("ormpanel: stopped\n"), (signal_name, delay, out)


def test_a_preset_is_compared_and_applied_as_a_checked_write(fresh, tmp_path):
    presets = tmp_path / "boards.toml"
    presets.write_text('["1-1"]\noutputs = 0x01\nlines = 0x05\n\n[brodny]\noutputs = 0x04\n')
    sim = fresh()
    panel = sim.start_panel("--presets", str(presets))
    # The lines read are not the preset's yet (the Brodny's table names a byte it lacks).
    assert {b["name"]: b["preset"] for b in panel.get("/api/boards")} == {"1-1": "differs", "1-2": "invalid"}
    before = shown(sim, 1)
    refused = [
        ("PUT", {}, None, {}, 405),
        ("POST", {"force": True}, None, {}, 400),
        ("POST", None, b"{}", {"Content-Type": "text/plain"}, 415),
        ("POST", {}, None, {"Origin": "http://attacker.example"}, 403),
    ]
    for method, body, raw, headers, expected in refused:
        status, _, answer = panel.request(method, "/api/boards/1-1/preset", body=body, raw=raw, headers=headers)
        assert status == expected, (method, body, headers, answer)
    assert shown(sim, 1) == before
    status, _, board = panel.request("POST", "/api/boards/1-1/preset", body={})
    assert status == 200 and board["preset"] == "matches", board
    lines, mask = shown(sim, 1)
    assert lines & 0xFF == 0x05 and mask == 0x01
    assert panel.board("1-1")["preset"] == "matches"
    status, _, answer = panel.request("POST", "/api/boards/1-2/preset", body={})
    assert status == 409 and f"{presets}:6:" in answer["error"] and "nothing applied" in answer["error"]


def test_help_and_version():
    import subprocess
    help_text = subprocess.run([ORMPANEL, "--help"], capture_output=True, text=True, timeout=30)
    assert help_text.returncode == 0 and "--token-file FILE" in help_text.stdout
    version = subprocess.run([ORMPANEL, "--version"], capture_output=True, text=True, timeout=30)
    assert version.returncode == 0 and version.stdout.startswith("ormpanel ")


def test_a_board_unplugged_between_polls_answers_409_and_shows_gone(fresh):
    sim = fresh(boards=("tavro:programmed",))
    panel = sim.start_panel("--interval", "60s", "--rescan", "60s")  # no poll sees it go
    assert panel.board(0)["connected"]
    sim.send("unplug 1", r"board 1 unplugged")
    status, _, answer = panel.put("/api/boards/0/lines", {"value": 1})
    assert status == 409 and "left the bus" in answer["error"]
    board = panel.get("/api/boards")[0]
    assert not board["connected"] and board["index"] is None
    # Its name still finds it; the index it had names no board now.
    status, _, _ = panel.put(f"/api/boards/{board['name']}/lines", {"value": 1})
    assert status == 409
    status, _, _ = panel.put("/api/boards/0/lines", {"value": 1})
    assert status == 404


def test_boards_leave_and_come_back_without_a_restart(fresh):
    sim = fresh(boards=("tavro:programmed@1-1", "brodny:programmed@1-2"))
    panel = sim.start_panel()
    stream = panel.events()
    try:
        assert stream.connected.wait(20)
        sim.send("unplug 1", r"board 1 unplugged")
        gone = stream.next("board", lambda d: d["model"] == "Tavro" and not d["connected"])
        assert (gone["key"], gone["name"]) == ("1-1", "1-1")
        boards = panel.wait_until("the Brodny at index 0",
                                  lambda bs: [(b["name"], b["index"], b["connected"]) for b in bs]
                                  == [("1-2", 0, True), ("1-1", None, False)])
        assert boards[1]["model"] == "Tavro"
        # A Tavro at another place is another board: the one that left stays gone.
        sim.send("plug tavro:programmed@1-3", r"board 3 plugged")
        other = stream.next("board", lambda d: d["key"] == "1-3" and d["connected"])
        assert (other["name"], other["location"], other["model"]) == ("1-3", "1-3", "Tavro")
        assert not panel.board("1-1")["connected"]
        sim.send("plug tavro:programmed@1-1", r"board 4 plugged")
        back = stream.next("board", lambda d: d["key"] == "1-1" and d["connected"])
        assert back["name"] == "1-1" and back["outputs"] == 0
        panel.wait_until("the Tavro back at index 0",
                         lambda bs: [(b["name"], b["model"], b["index"], b["connected"]) for b in bs]
                         == [("1-1", "Tavro", 0, True), ("1-3", "Tavro", 1, True),
                             ("1-2", "Brodny", 2, True)])
    finally:
        stream.close()


def test_requests_racing_an_unplug_get_answers_never_a_crash(fresh):
    import concurrent.futures
    sim = fresh(boards=("tavro:programmed",))
    panel = sim.start_panel()
    assert panel.put("/api/boards/0/config", {"mask": 15, "initial": 0})[0] == 200

    def hammer(n):
        statuses = set()
        for k in range(40):
            statuses.add(panel.put(f"/api/boards/0/lines/{n}", {"value": k % 2})[0])
            statuses.add(panel.request("GET", "/api/boards/0")[0])
        return statuses

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        futures = [pool.submit(hammer, n) for n in range(4)]
        sim.send("unplug 1", r"board 1 unplugged")
        statuses = set().union(*(f.result() for f in futures))
    # 502: a request the leaving board no longer carried out, before its departure was seen.
    assert statuses <= {200, 404, 409, 502}, statuses
    panel.wait_until("the board gone", lambda bs: not bs[0]["connected"])
    assert panel.request("GET", "/api/boards/0")[0] == 404


def test_an_address_in_use_ends_with_status_1():
    import socket
    import subprocess
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        run = subprocess.run([ORMPANEL, "--listen", f"127.0.0.1:{port}"], capture_output=True,
                             text=True, timeout=60)
    assert run.returncode == 1
    assert run.stderr == f"ormpanel: cannot listen on 127.0.0.1:{port}\n"
