# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""Debian's Prometheus server scrapes a panel (with a bearer token) and a
query returns a line's value as the emulated board has it."""

import json
import socket
import subprocess
import time
import urllib.parse
import urllib.request

from panel_harness import DEADLINE, Session


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def query(port, expression):
    url = f"http://127.0.0.1:{port}/api/v1/query?" + urllib.parse.urlencode({"query": expression})
    try:
        with urllib.request.urlopen(url, timeout=10) as response:
            return json.load(response)["data"]["result"]
    except OSError:
        return None  # not up yet


def wait_for_value(port, expression, value):
    end = time.monotonic() + 3 * DEADLINE
    while True:
        result = query(port, expression)
        if result and result[0]["value"][1] == value:
            return result
        assert time.monotonic() < end, f"{expression}: {result}"
        time.sleep(0.2)


def test_prometheus_scrapes_the_lines_of_a_board(tmp_path):
    token = tmp_path / "token"
    token.write_text("scrape-token\n")
    sim = Session(boards=("brodny:programmed@1-1",))
    prometheus = None
    try:
        panel = sim.start_panel("--token-file", str(token))
        sim.send("input 1 0x0004")
        config = tmp_path / "prometheus.yml"
        config.write_text(f"""global:
  scrape_interval: 1s
scrape_configs:
  - job_name: ormpanel
    authorization:
      type: Bearer
      credentials_file: {token}
    static_configs:
      - targets: ['127.0.0.1:{panel.port}']
""")
        port = free_port()
        prometheus = subprocess.Popen(
            ["prometheus", f"--config.file={config}", f"--storage.tsdb.path={tmp_path / 'data'}",
             f"--web.listen-address=127.0.0.1:{port}"],
            stdout=subprocess.DEVNULL, stderr=open(tmp_path / "prometheus.log", "w"))
        result = wait_for_value(port, 'ormel_line{board="1-1",line="2"}', "1")
        assert result[0]["metric"]["job"] == "ormpanel"
        wait_for_value(port, 'ormel_board_connected{board="1-1",model="Brodny"}', "1")
        sim.send("input 1 0x0000")
        wait_for_value(port, 'ormel_line{board="1-1",line="2"}', "0")
        assert query(port, 'up{job="ormpanel"}')[0]["value"][1] == "1"
    finally:
        if prometheus is not None:
            prometheus.terminate()
            prometheus.wait(timeout=30)
        sim.close()
