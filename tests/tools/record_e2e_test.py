# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""ormctl record and watch end to end: the real ormctl on boards emulated by
ormsim. Recordings are read back by readers written elsewhere: VCD files by
sigrok-cli, CSV files by Python's csv module. Each test waits on what the
files hold, never on the clock."""

import csv
import datetime
import json
import os
import re
import shlex
import subprocess
import tempfile

import pytest

ORMSIM = os.environ["ORMSIM"]

# A shell loop that waits until a condition holds (ormsim's --timeout bounds it).
def until(condition):
    return "run sh -c " + shlex.quote(f"until {condition}; do sleep 0.01; done")


def stamps_at_least(path, n):
    """The VCD file holds at least n timestamp lines."""
    return f'[ -f {path} ] && [ "$(grep -c \'^#\' {path})" -ge {n} ]'


def ormsim(commands, boards=("tavro:programmed",), wall_clock=False):
    args = [ORMSIM, "--timeout", "60"] + (["--wall-clock"] if wall_clock else [])
    for board in boards:
        args += ["--board", board]
    for command in commands:
        args += ["--exec", command]
    return subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=180)


def background(command, tmp):
    """Starts a command in ormsim's background; its pid goes to tmp/pid and
    its status is printed as 'status N' when it ends."""
    script = f"{command} & echo $! > {tmp}/pid; wait $!; echo \"status $?\""
    return "start sh -c " + shlex.quote(script)


def interrupt(tmp):
    return "run sh -c " + shlex.quote(f"kill -INT $(cat {tmp}/pid)")


def sigrok_lines(path, lines=32):
    """The line images sigrok-cli decodes from a VCD file, one per change."""
    out = subprocess.run(["sigrok-cli", "-I", "vcd:compress=4", "-i", path, "-O",
                          "csv:header=false:label=channel"],
                         capture_output=True, text=True, check=True, timeout=120).stdout
    rows = [row for row in out.splitlines() if row and row[0] in "01"]
    header = next(row for row in out.splitlines() if row.startswith("line0"))
    assert header.split(",") == [f"line{n}" for n in range(lines)]
    images = []
    for row in rows:
        value = sum(int(bit) << n for n, bit in enumerate(row.split(",")))
        if not images or images[-1] != value:
            images.append(value)
    return images


def changes(values):
    out = []
    for value in values:
        if not out or out[-1] != value:
            out.append(value)
    return out


@pytest.fixture
def tmp():
    with tempfile.TemporaryDirectory(prefix="ormctl-record-") as directory:
        yield directory


DRIVEN = [0x1, 0x80000000, 0xFFFFFFFF, 0x12345678, 0x0]


def test_vcd_holds_the_driven_lines_in_order_and_sigrok_reads_them(tmp):
    vcd = f"{tmp}/r.vcd"
    commands = [background(f"ormctl record 0 --samples 100000000 --output {vcd} 2>{tmp}/err", tmp),
                until(stamps_at_least(vcd, 1))]
    for k, value in enumerate(DRIVEN):
        commands += [f"input 1 {value:#x}", until(stamps_at_least(vcd, k + 2))]
    commands += [interrupt(tmp), "wait"]
    run = ormsim(commands)
    assert run.returncode == 0, run.stdout
    assert "status 130" in run.stdout
    with open(f"{tmp}/err") as err:
        messages = err.read()
    assert "ormctl: recording interrupted (SIGINT)\n" in messages
    assert "; written to " + vcd in messages
    assert sigrok_lines(vcd) == [0] + DRIVEN
    with open(vcd) as text:
        body = text.read()
    assert "$var wire 16" not in body  # lines only: single-bit wires only
    stamps = [int(line[1:]) for line in body.splitlines() if line.startswith("#")]
    assert stamps == sorted(stamps) and len(set(stamps)) == len(stamps)
    assert len(stamps) == len(DRIVEN) + 2  # the start, each change, the end


def test_csv_holds_lines_and_counter_in_order_with_increasing_times(tmp):
    path = f"{tmp}/r.csv"

    def row_with(lines, count):
        return f"grep -q ',{lines:#010x},{count},' {path}"

    # Mode 2 loaded with 1000: one clock loads it, then it counts down.
    steps = [("input 1 0x1", 0x1, 1000), ("tick 100", 0x1, 900), ("input 1 0xa5", 0xA5, 900),
             ("tick 250", 0xA5, 650)]
    commands = ["run ormctl counter 0 0 1 mode 2 load 1000", "tick 1",
                background(f"ormctl record 0 --lines --counter 0:1 --samples 100000000 "
                           f"--output {path} 2>{tmp}/err", tmp),
                until(row_with(0, 1000))]
    for command, lines, count in steps:
        commands += [command, until(row_with(lines, count))]
    commands += [interrupt(tmp), "wait"]
    run = ormsim(commands)
    assert run.returncode == 0, run.stdout
    assert "status 130" in run.stdout
    with open(path, newline="") as f:
        reader = csv.DictReader(f)
        assert reader.fieldnames == [
            "time_s", "lines", "block0_counter1", "start_utc", "location", "serial"]
        rows = list(reader)
    # When the first sample was taken, in the first row only; Python reads it.
    start = datetime.datetime.fromisoformat(rows[0]["start_utc"].replace("Z", "+00:00"))
    assert start.tzinfo == datetime.timezone.utc and start.microsecond == int(
        rows[0]["start_utc"][20:26])
    assert abs(datetime.datetime.now(datetime.timezone.utc) - start) < datetime.timedelta(hours=1)
    assert all(row["start_utc"] == "" for row in rows[1:])
    # Where the board is plugged, beside it (ormsim's boards have no serial).
    assert re.fullmatch(r"\d+-\d+(\.\d+)*", rows[0]["location"]) and rows[0]["serial"] == ""
    assert all(row["location"] == row["serial"] == "" for row in rows[1:])
    times = [float(row["time_s"]) for row in rows]
    assert times[0] == 0.0
    assert all(a < b for a, b in zip(times, times[1:]))
    values = changes([(int(row["lines"], 16), int(row["block0_counter1"])) for row in rows])
    assert values == [(0, 1000)] + [(lines, count) for _, lines, count in steps]
    with open(f"{tmp}/err") as err:
        assert f"board 0 (Tavro): {len(rows)} samples in " in err.read()


@pytest.mark.parametrize("name", ["r.vcd", "r.csv"])
def test_an_unplug_ends_the_recording_with_the_file_complete(tmp, name):
    path = f"{tmp}/{name}"
    first_sample = stamps_at_least(path, 1) if name.endswith(".vcd") else f"grep -q '^0.000000,' {path}"
    run = ormsim([background(f"ormctl record 0 --samples 100000000 --output {path} 2>{tmp}/err", tmp),
                  until(first_sample), "input 1 0x3", "unplug 1", "wait"])
    assert "status 1\n" in run.stdout, run.stdout
    with open(f"{tmp}/err") as err:
        messages = err.read().splitlines()
    # Always as gone: a request that failed because the board left is not
    # reported as a failed request.
    assert messages[0] == "ormctl: board 0 (Tavro): The board has left the bus."
    assert messages[1].startswith("ormctl: board 0 (Tavro): ")
    samples = int(messages[1].split(": ")[2].split(" ")[0])
    assert samples >= 1
    if name.endswith(".vcd"):
        images = sigrok_lines(path)
        assert images[0] == 0 and set(images) <= {0, 3}
        with open(path) as f:
            assert f.read().splitlines()[-1].startswith("#")  # the end stamp
    else:
        with open(path, newline="") as f:
            rows = list(csv.DictReader(f))
        assert len(rows) == samples
        assert set(int(row["lines"], 16) for row in rows) <= {0, 3}


def test_a_recording_of_a_given_length_to_a_file_and_to_standard_output(tmp):
    vcd = f"{tmp}/r.vcd"
    run = ormsim(["input 1 0x5a5a", f"run ormctl record 0 --samples 1000 --output {vcd}",
                  f"run sh -c 'ormctl record 0 --samples 5 --output - > {tmp}/out.csv'"])
    assert run.returncode == 0, run.stdout
    assert "board 0 (Tavro): 1000 samples in " in run.stdout
    assert sigrok_lines(vcd) == [0x5A5A]
    with open(f"{tmp}/out.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    assert [row["lines"] for row in rows] == ["0x00005a5a"] * 5


def sigrok(path, *args):
    return subprocess.run(["sigrok-cli", "-i", path, *args], capture_output=True, text=True,
                          check=True, timeout=120).stdout


@pytest.mark.parametrize("how", ["name", "format"])
def test_a_sigrok_session_file_is_read_by_sigrok_cli(tmp, how):
    # Mode 2 loaded with 1000, 300 pulses in: the count stands at 701.
    path = f"{tmp}/r.sr" if how == "name" else f"{tmp}/r.session"
    option = "" if how == "name" else "--format sr"
    run = ormsim(["input 1 0x5a5a", "run ormctl counter 0 0 1 mode 2 load 1000", "tick 300",
                  f"run ormctl record 0 --lines --counter 0:1 --samples 50 --interval 2ms "
                  f"{option} --output {path}"])
    assert run.returncode == 0, run.stdout
    shown = sigrok(path, "--show")
    assert "Samplerate: 500\n" in shown
    channels = re.findall(r"^- (\S+): (\w+)$", shown, re.M)
    assert channels == [(f"line{n}", "logic") for n in range(32)] + [("ctr0_1", "analog")]
    # Samples on the 2 ms grid: at least one a sample; more where one was late.
    logic = int(re.search(r"Logic sample count: (\d+)", shown).group(1))
    assert logic >= 50 and f"Analog sample count: {logic}\n" in shown
    # The lines through sigrok's VCD output, the counter through its CSV.
    vcd = sigrok(path, "-C", ",".join(f"line{n}" for n in range(32)), "-O", "vcd")
    dump = vcd.split("$enddefinitions $end")[1].split()
    levels = {token[1:]: token[0] for token in dump if token[0] in "01"}
    ids = re.findall(r"\$var wire 1 (\S+) line(\d+) \$end", vcd)
    assert sum(int(levels[i]) << int(n) for i, n in ids) == 0x5A5A
    counts = [row for row in sigrok(path, "-C", "ctr0_1", "-O", "csv:header=false").splitlines()
              if row and row[0].isdigit()]
    assert len(counts) == logic and set(counts) == {"701"}


def test_a_sigrok_session_file_needs_an_interval(tmp):
    run = ormsim([f"try ormctl record 0 --samples 5 --output {tmp}/r.sr"])
    assert "sigrok session file (sr) needs an --interval above 0" in run.stdout
    assert not os.path.exists(f"{tmp}/r.sr")


def test_watch_prints_each_change_until_interrupted(tmp):
    out = f"{tmp}/watch.txt"
    lines_in = lambda n: f'[ -f {out} ] && [ "$(wc -l < {out})" -ge {n} ]'
    run = ormsim([background(f"ormctl watch 0 --interval 1ms > {out}", tmp), until(lines_in(1)),
                  "input 1 0x3", until(lines_in(2)), "input 1 0x102", until(lines_in(3)),
                  interrupt(tmp), "wait"])
    assert run.returncode == 0, run.stdout
    assert "status 0" in run.stdout
    assert re.search(r"ormctl: board 0 \(Tavro\) at \d+-[\d.]+: 2 changes in ", run.stdout)
    with open(out) as f:
        # A poll that came late on a busy machine is marked: not a change.
        rows = [re.sub(r"  late \(gap [\d.]+ ms\)$", "", row) for row in f.read().splitlines()]
    assert len(rows) == 3
    assert rows[0].endswith(" s  0x00000000")
    assert rows[1].endswith(" s  0x00000000 -> 0x00000003  up: 0 1")
    assert rows[2].endswith(" s  0x00000003 -> 0x00000102  up: 8  down: 0")


def test_watch_json_gives_one_object_an_event_as_they_come(tmp):
    """The state, edges and counter events, the board leaving and coming
    back: each a JSON object on a line of its own, seen by the reader of a
    pipe before the watch ends (each waited on while it runs)."""
    out = f"{tmp}/watch.json"
    has = lambda text: f"grep -q '{text}' {out}"
    # Mode 0 loaded with 1000: one clock loads it, then it counts down.
    run = ormsim(["run ormctl counter 0 0 1 mode 0 load 1000", "tick 1",
                  # Through a pipe (a FIFO, so that the signal goes to ormctl).
                  background(f"mkfifo {tmp}/fifo; cat {tmp}/fifo > {out} & "
                             f"ormctl watch 0 --json --lines 0x103 --counter 0:1 --interval 2ms "
                             f"> {tmp}/fifo", tmp),
                  until(has('"type":"state","t_mono_ns":[0-9]*,.*"raw":1000')),
                  "input 1 0x3", until(has('"line":1,"edge":"rising"')),
                  "tick 100", until(has('"raw":900,"total":100')),
                  "input 1 0x102", until(has('"line":8,"edge":"rising"')),
                  "unplug 1", until(has('"type":"departed"')),
                  "plug tavro:programmed", until(has('"type":"arrived"')),
                  until(has('"type":"state".*"lines":0,')),
                  interrupt(tmp), "wait"])
    assert run.returncode == 0, run.stdout
    with open(out) as f:
        events = [json.loads(line) for line in f]
    common = {"seq", "type", "t_mono_ns", "t_utc", "gap_ns", "late"}
    assert all(common <= set(e) for e in events)
    assert [e["seq"] for e in events] == list(range(1, len(events) + 1))
    assert all(a["t_mono_ns"] <= b["t_mono_ns"] for a, b in zip(events, events[1:]))
    assert all(e["t_utc"].endswith("Z") and len(e["t_utc"]) == 30 for e in events)
    edges = [(e["line"], e["edge"]) for e in events if e["type"] == "edge"]
    assert edges == [(0, "rising"), (1, "rising"), (0, "falling"), (8, "rising")]
    counters = [(e["raw"], e["total"]) for e in events if e["type"] == "counter"]
    assert counters == [(900, 100)]
    states = [e for e in events if e["type"] == "state"]
    assert states[0]["lines"] == 0 and states[0]["lines_mask"] == 0x103
    assert (states[1]["block"], states[1]["counter"], states[1]["raw"], states[1]["total"]) == (
        0, 1, 1000, 0)
    kinds = [e["type"] for e in events]
    assert kinds.index("departed") < kinds.index("arrived") < len(kinds) - 2
    assert kinds[-2:] == ["state", "state"]  # the board's state again when it is back


def test_watch_totals_a_mode_2_counter_across_its_reloads(tmp):
    """A counter in mode 2 loaded with 1000 wraps every 1000 counts: told its
    mode and load, the watch's totals follow the board's clock across the
    reloads; counted as mode 0 they would jump by 65536 - 1000 at each."""
    out = f"{tmp}/watch.json"
    has = lambda text: f"grep -q '{text}' {out}"
    # At 100 kHz a tick of 3000 us is 300 counts: less than half a wrap a step.
    commands = ["clock 1 100000", "run ormctl counter 0 0 1 mode 2 load 1000", "tick 10",
                background(f"ormctl watch 0 --json --lines 0 --counter 0:1:2:1000 --interval 2ms "
                           f"> {out} 2> {tmp}/err", tmp),
                until(has('"type":"state".*"raw":1000'))]
    for step in range(1, 11):
        commands += ["tick 3000", until(has(f'"total":{300 * step}[,}}]'))]
    commands += [interrupt(tmp), "wait"]
    run = ormsim(commands)
    assert run.returncode == 0, run.stdout
    with open(out) as f:
        counts = [(e["raw"], e["total"]) for e in map(json.loads, f) if e["type"] == "counter"]
    # A late poll may repeat a count, marked ambiguous: the counts themselves never go wrong.
    assert changes(counts) == [(1000 - (300 * n) % 1000, 300 * n) for n in range(1, 11)]
    with open(f"{tmp}/err") as f:
        assert "mode 0" not in f.read()  # the mode was given: no note that it is assumed


def test_a_counter_without_its_mode_is_said_to_be_counted_as_mode_0(tmp):
    run = ormsim([f"run ormctl frequency 0 0:1 --gate 10ms --interval 1ms",
                  "try ormctl watch 0 --counter 0:1:2:1"])
    assert ("ormctl: counter 0:1 is counted as in mode 0 (a wrap every 65536 counts); "
            "for mode 2 or 3 give 0:1:MODE:LOAD") in run.stdout, run.stdout
    assert ("'0:1:2:1' is not a valid counter (mode 2 needs a load of 2 or more)"
            in run.stdout), run.stdout


def test_watch_refuses_what_the_board_does_not_have(tmp):
    run = ormsim([f"try ormctl watch 0 --lines 0x100000000",
                  f"try ormctl watch 0 --counter 9:0"])
    assert ("ormctl: board 0 (Tavro): " + "The line number is beyond the board's digital lines."
            in run.stdout), run.stdout
    assert "ormctl: board 0 (Tavro): The board has no counter block with that number." in run.stdout


def test_frequency_of_a_counted_clock_and_period_of_a_toggled_line(tmp):
    # Board time follows the wall clock: the counters count at 1 MHz.
    run = ormsim(["run ormctl counter 0 0 0 mode 0 load 0",
                  # A poll more than half a wrap (33 ms) late makes the count
                  # ambiguous and the gate start again: on a busy machine the
                  # measurement may give up; it is tried a few times.
                  "run sh -c " + shlex.quote(
                      "for n in 1 2 3 4 5; do ormctl frequency 0 0:0 --gate 0.3s --interval 2ms "
                      "&& exit 0; done; exit 1"),
                  # Polls every 50 ms: a late poll (a busy machine) starts the
                  # count of edges again, so the line changes slowly.
                  background(f"ormctl period 0 2 --edges 3 --interval 50ms --timeout 30s "
                             f"> {tmp}/period", tmp),
                  "run sleep 1"] + ["input 1 0x4", "run sleep 0.4", "input 1 0", "run sleep 0.4"] * 8
                 + ["wait"], wall_clock=True)
    assert run.returncode == 0, run.stdout
    found = re.search(r"board 0 \(Tavro\): counter 0:0: ([\d.]+) Hz \+/- ([\d.]+) Hz "
                      r"\((\d+) counts in ([\d.]+) s\)", run.stdout)
    assert found, run.stdout
    hz, plus_minus, counts, seconds = map(float, found.groups())
    assert abs(hz - 1e6) <= plus_minus + 0.02e6 and plus_minus < 0.1e6
    assert seconds >= 0.3 and counts == pytest.approx(hz * seconds, rel=1e-5)
    with open(f"{tmp}/period") as f:
        text = f.read()
    found = re.search(r"board 0 \(Tavro\): line 2: period ([\d.]+) s \+/- ([\d.]+) s "
                      r"\(2 periods in ([\d.]+) s\)", text)
    assert found, text
    period, plus_minus, seconds = map(float, found.groups())
    assert period >= 0.8 - plus_minus and seconds == pytest.approx(2 * period, rel=1e-4)


def test_a_reader_that_closes_the_pipe_is_a_normal_end_and_a_full_disk_an_error(tmp):
    # As seq or cat in a pipeline: no message, ended by SIGPIPE (status 141).
    piped = (f"{{ ormctl record 0 --samples 100000000 --output - 2>{tmp}/err; "
             f"echo $? > {tmp}/status; }} | head -1 > {tmp}/first")
    full = f"ormctl record 0 --samples 5 --output - > /dev/full 2>{tmp}/full"
    run = ormsim(["run sh -c " + shlex.quote(piped), "run sh -c " + shlex.quote(full)])
    assert "exit status 1" in run.stdout  # the full disk, and only it
    with open(f"{tmp}/status") as f:
        assert f.read() == "141\n"
    with open(f"{tmp}/err") as f:
        assert f.read() == ""
    with open(f"{tmp}/first") as f:
        assert f.read() == "time_s,lines,start_utc,location,serial\n"
    with open(f"{tmp}/full") as f:
        assert f.read() == ("ormctl: cannot write standard output: No space left on device\n"
                            "ormctl: board 0 (Tavro): 1 samples taken; standard output is "
                            "incomplete\n")


WRITE = re.compile(r'^\d+ +write\((\d+), "(.*)", \d+\) += (\d+)$')


def test_every_message_goes_out_in_one_write(tmp):
    """Each write to standard error is whole lines: no message is split over
    writes, where another process's text could land in its middle."""
    trace = f"{tmp}/trace"
    commands = [
        f"ormctl record 0 --counter 0:1 --samples 3 --output {tmp}/r.vcd",
        "ormctl lines 7",
        "ormctl counter 0 5 0",
        "ormctl nonsense",
    ]
    # LeakSanitizer cannot run under a tracer: a sanitized build is traced
    # without it.
    script = "; ".join("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "
                       f"strace -f -qq -s 4096 -e trace=write -o {trace}.{n} {command}"
                       for n, command in enumerate(commands))
    run = ormsim(["run sh -c " + shlex.quote(script + "; true")])
    assert run.returncode == 0, run.stdout
    for n, command in enumerate(commands):
        with open(f"{trace}.{n}") as f:
            writes = [WRITE.match(line) for line in f if " write(2, " in line]
        assert writes, command
        for write in writes:
            assert write, command
            text = write.group(2)
            assert text.endswith("\\n"), (command, text)
            for line in text.split("\\n")[:-1]:
                assert line.startswith(("ormctl: ", "usage: ")), (command, text)
