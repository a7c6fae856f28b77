# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""Every spelling of every route meets the checks its canonical form meets:
a path the router would read differently from what it says (doubled or
trailing '/', '.' and '..' segments, their percent-encoded forms) is refused
before routing, with or without the token and on a read-only panel, and no
refused request changes the board."""

import pytest

from panel_harness import Session

TOKEN = "p4th-t0ken"

# (method, canonical path, body): every route the panel has.
ROUTES = [
    ("GET", "/api/boards", None),
    ("GET", "/api/boards/0", None),
    ("PUT", "/api/boards/0/config", {"mask": 0b1111, "initial": 0x0F0F}),
    ("PUT", "/api/boards/0/lines", {"value": 0x3C3C}),
    ("PUT", "/api/boards/0/lines/5", {"value": 1}),
    ("GET", "/api/boards/0/counters/1/2", None),
    ("PUT", "/api/boards/0/counters/1/2", {"mode": 2, "load": 777}),
    ("GET", "/api/boards/0/history?format=csv", None),
    ("GET", "/api/events", None),
    ("GET", "/metrics", None),
]


def inner_slash(path, replacement):
    """The path with its second '/' spelled as replacement."""
    head, _, rest = path[1:].partition("/")
    return "/" + head + (replacement + rest if rest else replacement)


def split_query(path):
    path, mark, query = path.partition("?")
    return path, mark + query


def spell(path, how):
    path, query = split_query(path)
    return how(path) + query


# (name, spelling, whether the path the router sees, decoded, is canonical)
SPELLINGS = [
    ("doubled leading slash", lambda p: "/" + p, False),
    ("trailing slash", lambda p: p + "/", False),
    ("doubled inner slash", lambda p: inner_slash(p, "//"), False),
    ("dot segment first", lambda p: "/." + p, False),
    ("dot segment inside", lambda p: inner_slash(p, "/./"), False),
    ("dot-dot back to itself", lambda p: "/api/.." + p, False),
    ("dot-dot inside", lambda p: inner_slash(p, "/x/../"), False),
    ("trailing dot", lambda p: p + "/.", False),
    ("encoded leading slash", lambda p: "/%2F" + p[1:], False),
    ("encoded trailing slash", lambda p: p + "%2f", False),
    ("encoded dot segment", lambda p: "/%2e" + p, False),
    ("encoded dot-dot", lambda p: "/api/%2E%2e" + p, False),
    ("encoded dot-dot slash", lambda p: "/api%2f..%2F" + p[1:], False),
    ("backslash for slash", lambda p: inner_slash(p, "\\"), False),
    ("encoded NUL", lambda p: p + "%00", False),
    ("encoded inner slash", lambda p: inner_slash(p, "%2F"), lambda p: "/" in p[1:]),
]


@pytest.fixture(scope="module")
def sim():
    session = Session(boards=("tavro:programmed@1-1",))
    yield session
    session.close()


@pytest.fixture(scope="module")
def panels(sim, tmp_path_factory):
    token_file = tmp_path_factory.mktemp("token") / "token"
    token_file.write_text(TOKEN + "\n")
    return {
        "token": sim.start_panel("--token-file", str(token_file)),
        "open": sim.start_panel(),
        "read-only": sim.start_panel("--read-only"),
    }


def board_state(sim, panel):
    """What a write could change: ormsim's lines and output mask, and counter 1/2."""
    match = sim.send("show 1", r"lines \d+-0: .*\((0x[0-9a-f]+)\); output mask (0x[0-9a-f]+)")
    counter = panel.get("/api/boards/0/counters/1/2")
    return match.group(1), match.group(2), counter["mode"], counter["load"]


def ask(panel, route, method, path, body, token=None):
    """The status of method on path (a spelling of route)."""
    headers = {}
    if token:
        headers["Authorization"] = "Bearer " + token
    if route == "/api/events":
        stream_panel = type(panel)(panel.port, token)
        stream = stream_panel.events(path=path)
        stream.close()
        return stream.status
    return panel.request(method, path, body=body, headers=headers)[0]


@pytest.mark.parametrize("spelling", SPELLINGS, ids=[s[0] for s in SPELLINGS])
def test_no_spelling_of_a_route_passes_a_check_its_canonical_form_fails(sim, panels, spelling):
    _, how, canonical = spelling
    reader = panels["open"]
    for method, route, body in ROUTES:
        path = spell(route, how)
        canonical_after_decoding = canonical(split_query(route)[0]) if callable(canonical) else canonical
        assert path != route
        for panel_name, token, allowed in (
                ("token", None, {401} if canonical_after_decoding else {400}),
                ("token", "wrong", {401} if canonical_after_decoding else {400}),
                ("token", TOKEN, {200} if canonical_after_decoding else {400}),
                ("open", None, {200} if canonical_after_decoding else {400}),
                ("read-only", None,
                 ({403} if method == "PUT" else {200}) if canonical_after_decoding else {400})):
            panel = panels[panel_name]
            before = board_state(sim, reader) if method == "PUT" else None
            status = ask(panel, route, method, path, body, token)
            assert status in allowed, (panel_name, token, method, path, status)
            if method == "PUT" and status != 200:
                assert board_state(sim, reader) == before, (panel_name, token, method, path)


def test_every_canonical_route_needs_the_token_and_the_page_does_not(panels):
    panel = panels["token"]
    for method, route, body in ROUTES:
        assert ask(panel, route, method, route, body) == 401, route
        assert ask(panel, route, method, route, body, TOKEN) == 200, route
    for page in ("/", "/index.html", "/panel.js", "/panel.css"):
        assert panel.request("GET", page)[0] == 200, page
    for unknown in ("/nothing.html", "/api", "/API/boards", "/metrics.txt"):
        assert panel.request("GET", unknown)[0] == 401, unknown
