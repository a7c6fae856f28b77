# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""ormmqtt end to end: emulated boards, a real mosquitto, clients that act as
Home Assistant and as scripts do."""

import json
import os
import signal
import subprocess
import time

from mqtt_harness import ORMMQTT, Client, HomeAssistant, retained_now, running, stop_bridge

BOARD = "ormel/lab1/1-1"


def test_home_assistant_switches_an_output_and_sees_inputs_and_counts(broker, sim):
    session = sim()
    home = HomeAssistant(broker)
    watcher = Client(broker, topics=("ormel/#",))
    session.start_bridge(broker, "lab1", "--interval", "20ms")

    # Every line starts as an input: a binary_sensor, and no switch.
    sensor = home.entity("ormel_lab1_1-1_line_0", "binary_sensor")
    assert "command_topic" not in sensor
    assert sensor["availability_mode"] == "all"
    assert [a["topic"] for a in sensor["availability"]] == ["ormel/lab1/availability",
                                                            f"{BOARD}/availability"]
    assert sensor["device"]["via_device"] == "ormel_bridge_lab1"
    assert sensor["device"]["manufacturer"] == "Ormel"
    assert home.entity("ormel_bridge_lab1_connectivity")["device"]["identifiers"] == [
        "ormel_bridge_lab1"]

    # Byte 0 becomes outputs: its lines turn into switches, the old configs removed.
    start = home.mark()
    watcher.publish(f"{BOARD}/config/set", json.dumps({"outputs": 1}))
    home.wait_for("homeassistant/binary_sensor/lab1/1-1_line_0/config", lambda p: p == "",
                  start, "the input's config removed")
    switch = home.entity("ormel_lab1_1-1_line_0", "switch")
    assert home.entity("ormel_lab1_1-1_line_8", "binary_sensor")
    assert session.shown(1)[1] == 0x01

    # Home Assistant's way: only the entity's topics.
    start = home.mark()
    home.client.subscribe(switch["state_topic"], 1)
    home.publish(switch["command_topic"], switch.get("payload_on", "ON"))
    home.wait_for(switch["state_topic"], lambda p: p == switch.get("state_on", "ON"), start)
    assert session.shown(1)[0] & 1 == 1
    home.publish(switch["command_topic"], "OFF")
    home.wait_for(switch["state_topic"], lambda p: p == "OFF", home.mark() - 1)
    assert session.shown(1)[0] & 1 == 0

    # An input driven on the board shows on its binary_sensor, with an edge event.
    sensor = home.entity("ormel_lab1_1-1_line_9", "binary_sensor")
    start = home.mark()
    home.client.subscribe(sensor["state_topic"], 1)
    events = watcher.mark()
    session.send("input 1 line 9 1")
    home.wait_for(sensor["state_topic"], lambda p: p == "ON", start)
    payload, retained = watcher.wait_for(f"{BOARD}/events", lambda p: '"line":9' in p, events)
    event = json.loads(payload)
    assert not retained
    assert event["edge"] == "rising" and event["type"] == "edge"
    assert {"seq", "line_seq", "t_mono_ns", "t_utc", "gap_ns", "late"} <= set(event)

    # A counter counting: its total sensor rises, and its frequency has a unit.
    total = home.entity("ormel_lab1_1-1_counter_0_1_total", "sensor")
    assert total["state_class"] == "total_increasing"
    assert home.entity("ormel_lab1_1-1_counter_0_1_frequency")["unit_of_measurement"] == "Hz"
    start = watcher.mark()
    watcher.publish(f"{BOARD}/counter/0/1/set", json.dumps({"mode": 2, "load": 0}))
    watcher.wait_for(total["state_topic"], start=start, what="the state that acknowledges")
    start = watcher.mark()
    session.send("tick 20000")
    watcher.wait_for(total["state_topic"], lambda p: int(p) >= 19000, start)
    session.send("tick 20000")
    watcher.wait_for(total["state_topic"], lambda p: int(p) >= 39000, start)


def test_last_will_broker_restart_and_home_assistant_coming_back(broker, sim):
    session = sim()
    pid = session.start_bridge(broker, "lab1", "--interval", "20ms", "--keepalive", "5")
    assert retained_now(broker, "ormel/lab1/availability") == "online"
    assert retained_now(broker, f"{BOARD}/line/3") == "OFF"

    # The broker restarts with nothing retained: the bridge comes back and sends it all again.
    start = session.mark()
    broker.stop()
    broker.start()
    session.wait_for(r"ormmqtt: connected to", start)
    watcher = Client(broker, topics=("ormel/#", "homeassistant/#"))
    watcher.wait_for("ormel/lab1/availability", lambda p: p == "online")
    watcher.wait_for(f"{BOARD}/line/3", lambda p: p == "OFF")
    watcher.wait_for("homeassistant/binary_sensor/lab1/1-1_line_3/config", lambda p: p != "")

    # Home Assistant says it is back: discovery again, states untouched.
    start = watcher.mark()
    watcher.publish("homeassistant/status", "online")
    watcher.wait_for("homeassistant/binary_sensor/lab1/1-1_line_31/config", lambda p: p != "",
                     start)

    # Killed: the broker publishes the last will, and keeps it.
    stop_bridge(pid, signal.SIGKILL)
    watcher.wait_for("ormel/lab1/availability", lambda p: p == "offline", start)
    assert retained_now(broker, "ormel/lab1/availability") == "offline"


def test_a_retained_command_is_never_acted_on(broker, sim):
    session = sim()
    script = Client(broker, topics=())
    # Left retained on the broker before the bridge starts (as a careless script does).
    script.publish(f"{BOARD}/config/set", json.dumps({"outputs": 1, "lines": 1}), retain=True)
    script.publish(f"{BOARD}/lines/set", "0xff", retain=True)
    script.publish(f"{BOARD}/line/0/set", "ON", retain=True)
    watcher = Client(broker, topics=("ormel/lab1/error", f"{BOARD}/lines"))
    start = session.mark()
    session.start_bridge(broker, "lab1", "--interval", "20ms")
    session.wait_for(r"a retained command on ormel/lab1/1-1/line/0/set is not acted on", start)
    session.wait_for(r"a retained command on ormel/lab1/1-1/lines/set is not acted on", start)
    session.wait_for(r"a retained command on ormel/lab1/1-1/config/set is not acted on", start)
    watcher.wait_for("ormel/lab1/error", lambda p: "retained" in p)
    watcher.wait_for(f"{BOARD}/lines", lambda p: p == "0")
    assert session.shown(1) == (0, 0)


# A bad payload, or a topic that is no command: refused on the error topic,
# nothing written to the board.
BAD_COMMANDS = [
    ("line/0/set", "TOGGLE", "ON, OFF, 1 or 0"),
    ("line/0/set", "2", "ON, OFF, 1 or 0"),
    ("line/0/set", "", "ON, OFF, 1 or 0"),
    ("line/0/set", "O N", "ON, OFF, 1 or 0"),
    ("line/0/set", "ON\u0000", "NUL"),
    ("line/0/set", "ON" * 200, "longer than 256"),
    ("line/32/set", "ON", "no line 32"),
    ("line/01/set", "ON", "No line '01'"),
    ("line/-1/set", "ON", "No line"),
    ("line/x/set", "ON", "No line"),
    ("lines/set", "0x100000000", "does not fit"),
    ("lines/set", "-1", "whole number"),
    ("lines/set", "1.5", "whole number"),
    ("lines/set", "{\"value\": 1}", "whole number"),
    ("config/set", "{\"outputs\": 1", "not valid JSON"),
    ("config/set", "[1]", "JSON object"),
    ("config/set", "{\"outputs\": \"1\"}", "whole number"),
    ("config/set", "{\"outputs\": 16}", "does not fit"),
    ("config/set", "{\"outputs\": 256}", "out of range"),
    ("config/set", "{\"outputs\": -1}", "whole number"),
    ("config/set", "{\"outputs\": 1, \"lines\": 4294967296}", "does not fit"),
    ("config/set", "{\"outputs\": 1, \"tristate\": 1}", "true or false"),
    ("config/set", "{\"outputs\": 1, \"mask\": 1}", "Unknown key 'mask'"),
    ("config/set", "{}", "'outputs' is missing"),
    ("config/set", "\xff\xfe", "not valid JSON"),
    ("counter/0/0/set", "{\"mode\": 6}", "out of range"),
    ("counter/0/0/set", "{\"mode\": 2, \"load\": 65536}", "out of range"),
    ("counter/0/0/set", "{\"mode\": 2.5}", "whole number"),
    ("counter/0/3/set", "{\"mode\": 2}", "No counter"),
    ("counter/3/0/set", "{\"mode\": 2}", "no counter block 3"),
    ("counter/0/0/set", "{\"load\": 5}", "'mode' is missing"),
    ("set", "ON", None),
    ("line/0/1/set", "ON", None),
    ("lines/0/set", "1", None),
]


def test_bad_payloads_are_refused_and_write_nothing(broker, sim):
    session = sim()
    session.start_bridge(broker, "lab1", "--interval", "20ms")
    script = Client(broker, topics=("ormel/lab1/error",))
    script.publish(f"{BOARD}/config/set", json.dumps({"outputs": 0b0101, "lines": 0x00A5005A}))
    before = (0x00A5005A & 0x00FF00FF, 0b0101)
    end = time.monotonic() + 20
    while session.shown(1) != before:
        assert time.monotonic() < end, session.shown(1)
        time.sleep(0.05)
    for suffix, payload, reason in BAD_COMMANDS:
        start = script.mark()
        script.publish(f"{BOARD}/{suffix}", payload.encode("latin-1") if "\xff" in payload
                       else payload)
        if reason is None:
            continue  # no subscription covers it: nobody answers
        answer, _ = script.wait_for("ormel/lab1/error", lambda p: "error" in p, start,
                                    f"a refusal of {suffix} {payload[:20]!r}")
        assert reason.lower() in json.loads(answer)["error"].lower(), (suffix, payload, answer)
    # Another node's and an unknown board's commands are not this bridge's.
    start = script.mark()
    script.publish("ormel/lab1/9-9/line/0/set", "ON")
    answer, _ = script.wait_for("ormel/lab1/error", lambda p: "9-9" in p, start)
    assert "No board is named" in answer
    assert session.shown(1) == before


def test_read_only_publishes_and_ignores_every_command(broker, sim):
    session = sim()
    home = HomeAssistant(broker)
    start = session.mark()
    session.start_bridge(broker, "lab1", "--interval", "20ms", "--read-only")
    script = Client(broker, topics=(f"{BOARD}/#",))
    for topic, payload in ((f"{BOARD}/config/set", '{"outputs": 1}'),
                           (f"{BOARD}/lines/set", "1"), (f"{BOARD}/line/0/set", "ON")):
        script.publish(topic, payload)
    session.wait_for(r"ormmqtt: read-only: commands are ignored", start)
    session.send("input 1 line 20 1")
    script.wait_for(f"{BOARD}/line/20", lambda p: p == "ON")
    assert session.count("commands are ignored") == 1
    assert session.shown(1) == (1 << 20, 0)
    # Nothing offers a command.
    assert all("command_topic" not in config for config in home.entities().values())


def test_two_bridges_share_a_broker(broker, sim):
    session = sim(("tavro:programmed@1-1", "brodny:programmed@1-2"))
    one = session.start_bridge(broker, "lab1", "--interval", "20ms", "--boards", "1-1")
    session.start_bridge(broker, "lab2", "--interval", "20ms", "--boards", "1-2")
    home = HomeAssistant(broker)
    assert home.entity("ormel_lab1_1-1_line_31")
    assert home.entity("ormel_lab2_1-2_line_15")
    assert not any(uid.startswith("ormel_lab1_1-2") or uid.startswith("ormel_lab2_1-1")
                   for uid in home.entities())
    script = Client(broker, topics=("ormel/#",))
    script.publish("ormel/lab2/1-2/config/set", '{"outputs": 3}')
    script.publish("ormel/lab2/1-2/lines/set", "0x8001")
    script.wait_for("ormel/lab2/1-2/lines", lambda p: p == str(0x8001))
    assert session.shown(2) == (0x8001, 3) and session.shown(1) == (0, 0)
    # One bridge gone leaves the other online.
    stop_bridge(one, signal.SIGKILL)
    script.wait_for("ormel/lab1/availability", lambda p: p == "offline")
    assert retained_now(broker, "ormel/lab2/availability") == "online"


def test_a_board_unplugged_and_plugged_again(broker, sim):
    session = sim()
    session.start_bridge(broker, "lab1", "--interval", "20ms")
    script = Client(broker, topics=("ormel/#",))
    script.wait_for(f"{BOARD}/availability", lambda p: p == "online")
    start = script.mark()
    session.send("unplug 1", r"unplugged")
    script.wait_for(f"{BOARD}/availability", lambda p: p == "offline", start)
    script.publish(f"{BOARD}/line/0/set", "ON")
    script.wait_for("ormel/lab1/error", lambda p: "left the bus" in p, start)
    start = script.mark()
    session.send("plug tavro:programmed@1-1", r"plugged")
    script.wait_for(f"{BOARD}/availability", lambda p: p == "online", start)
    # Back as at power-up: inputs again, states sent.
    description = json.loads(script.latest(f"{BOARD}/description"))
    assert description["outputs"] == 0
    script.publish(f"{BOARD}/config/set", '{"outputs": 1}')
    script.publish(f"{BOARD}/line/2/set", "ON")
    script.wait_for(f"{BOARD}/line/2", lambda p: p == "ON", start)


def test_a_bridge_started_before_its_broker_and_one_that_hangs(broker, sim):
    session = sim()
    broker.stop()
    start = session.mark()
    pid = session.start_bridge(broker, "lab1", "--interval", "20ms", connected=False)
    time.sleep(1.5)  # it tries, and waits longer each time
    assert session.count("connected to") == 0
    broker.start()
    session.wait_for(r"ormmqtt: connected to", start)
    assert retained_now(broker, "ormel/lab1/availability") == "online"
    assert retained_now(broker, f"{BOARD}/line/0") == "OFF"

    # A bridge that hangs (stopped, its socket open) is taken for dead after
    # 1.5 keepalives of 5 s; once it runs again it connects again.
    watcher = Client(broker, topics=("ormel/lab1/availability",))
    start = watcher.mark()
    os.kill(pid, signal.SIGSTOP)
    try:
        watcher.wait_for("ormel/lab1/availability", lambda p: p == "offline", start)
    finally:
        os.kill(pid, signal.SIGCONT)
    watcher.wait_for("ormel/lab1/availability", lambda p: p == "online", start)
    assert running(pid)


def test_the_program_refuses_bad_settings_before_connecting(tmp_path):
    def run(*args):
        done = subprocess.run([ORMMQTT, *args], capture_output=True, text=True, timeout=20)
        return done.returncode, done.stdout, done.stderr

    status, out, _ = run("--version")
    assert status == 0 and out.startswith("ormmqtt ")
    status, out, _ = run("--help")
    assert status == 0 and "--read-only" in out and "--config FILE" in out
    status, _, err = run("--interval", "0")
    assert status == 2 and "bad --interval" in err
    settings = tmp_path / "mqtt.toml"
    settings.write_text('broker = "127.0.0.1:1"\nread_only = true\n')
    status, _, err = run("--config", str(settings))
    assert status == 2 and f"{settings}:2:1: unknown key 'read_only'" in err
    status, _, err = run("--username", "u", "--password-file", str(tmp_path / "missing"))
    assert status == 2 and "cannot read the password file" in err
