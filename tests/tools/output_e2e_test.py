# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""What ormctl and ormsim do with their standard output, end to end: output
that cannot be written ends the run with a failure status and a message on
standard error, and every line leaves in one write, however long the text."""

import os
import re
import shlex
import subprocess
import tempfile

import pytest

ORMSIM = os.environ["ORMSIM"]
# LeakSanitizer cannot run under a tracer: a sanitized build is traced
# without it.
UNTRACED_LEAKS = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"


def ormsim(args, **kwargs):
    return subprocess.run([ORMSIM, "--timeout", "60", *args], stdin=subprocess.DEVNULL,
                          text=True, timeout=180, **kwargs)


@pytest.fixture
def tmp():
    with tempfile.TemporaryDirectory(prefix="orm-output-") as directory:
        yield directory


@pytest.mark.parametrize("command", [
    "ormctl list",
    "ormctl lines 0",
    "ormctl lines 0 0x5",
    "ormctl byte 0 1",
    "ormctl counter 0 0 0",
    "ormctl --help",
    "ormctl --version",
])
def test_ormctl_output_that_cannot_be_written_is_a_failure(tmp, command):
    script = f"{command} > /dev/full 2> {tmp}/err; echo $? > {tmp}/status"
    run = ormsim(["--board", "tavro:programmed", "--exec", "run sh -c " + shlex.quote(script)],
                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert run.returncode == 0, run.stdout
    with open(f"{tmp}/status") as f:
        assert f.read() == "1\n"
    with open(f"{tmp}/err") as f:
        assert f.read() == "ormctl: cannot write standard output: No space left on device\n"


def test_ormctl_output_failure_that_the_command_reports_is_said_once(tmp):
    script = (f"ormctl watch 0 --interval 10ms > /dev/full 2> {tmp}/err; "
              f"echo $? > {tmp}/status")
    ormsim(["--board", "tavro:programmed", "--exec", "run sh -c " + shlex.quote(script)],
           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    with open(f"{tmp}/status") as f:
        assert f.read() == "1\n"
    with open(f"{tmp}/err") as f:
        assert f.read() == "ormctl: cannot write standard output: No space left on device\n"


@pytest.mark.parametrize("args", [
    ["--board", "tavro:programmed:3", "--exec", "boards"],
    ["--version"],
    ["--help"],
])
def test_ormsim_output_that_cannot_be_written_is_a_failure(args):
    with open("/dev/full", "w") as full:
        run = ormsim(args, stdout=full, stderr=subprocess.PIPE)
    assert run.returncode == 1
    assert run.stderr.endswith("ormsim: cannot write standard output: No space left on device\n")


WRITE = re.compile(r'^\d+ +write\(([12]), "(.*)", (\d+)\) += (\d+)$')


def test_ormsim_writes_every_line_whole_with_93_boards(tmp):
    """93 boards list in more than 4096 bytes: no write ends inside a line."""
    trace = f"{tmp}/trace"
    boards = []
    for model in ("tavro", "quelin", "brodny"):
        boards += ["--board", f"{model}:programmed:31"]
    command = " ".join(shlex.quote(a) for a in [ORMSIM, "--timeout", "60", *boards, "--exec",
                                                  "boards", "--exec", "nonsense"])
    subprocess.run(["sh", "-c", f"{UNTRACED_LEAKS} strace -f -qq -s 65536 -e trace=write "
                    f"-o {trace} {command} > {tmp}/out 2>&1"], timeout=180, check=False)
    with open(f"{tmp}/out") as f:
        out = f.read()
    assert out.count(" Brodny ") == 31, out
    assert len(out) > 4096
    with open(trace) as f:
        writes = [WRITE.match(line) for line in f if re.search(r" write\([12], ", line)]
    assert len(writes) >= 2
    for write in writes:
        assert write, "a write the trace does not show whole"
        text = write.group(2)
        assert write.group(3) == write.group(4), text  # the kernel took it all
        assert text.endswith("\\n"), text
    listing = max(writes, key=lambda w: int(w.group(3)))
    assert int(listing.group(3)) > 4096  # the whole listing in one write
