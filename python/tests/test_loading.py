# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""Finding the library at import, and the package's sentences."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import ormlink
from ormlink import errors
from ormlink._library import library as ormlink_library

SOURCE_ROOT = Path(__file__).resolve().parents[2]

IMPORT = """
import ctypes.util, sys
def find_library(name):
    assert name == "ormlink", name
    return {found!r}
ctypes.util.find_library = find_library
try:
    import ormlink
except ImportError as error:
    print(error)
    sys.exit(3)
print("imported", len(ormlink.boards()))
"""


@pytest.mark.parametrize(
    "explicit, found, status, words",
    [
        # Neither way finds it: the message names both, and the package to install.
        (None, None, 3, ["find_library('ormlink')", "ORMLINK_LIBRARY", "libormlink.so.1", "libormlink1"]),
        ("", None, 3, ["find_library('ormlink')", "ORMLINK_LIBRARY"]),
        ("/nonexistent/libormlink.so.1", None, 3, ["/nonexistent/libormlink.so.1", "ORMLINK_LIBRARY"]),
        # The explicit path wins over the search.
        ("/nonexistent/libormlink.so.1", "LIBRARY", 3, ["/nonexistent/libormlink.so.1"]),
        ("libm.so.6", None, 3, ["libm.so.6", "is not the ormlink library", "queryDevices"]),
        ("LIBRARY", None, 0, ["imported 0"]),
        (None, "LIBRARY", 0, ["imported 0"]),
        (None, "libm.so.6", 3, ["find_library('ormlink')", "is not the ormlink library"]),
    ],
)
def test_the_library_is_found_or_the_import_says_where_it_looked(
    board_server, explicit, found, status, words
):
    library = os.environ["ORMLINK_LIBRARY"]
    env = dict(os.environ)
    env.pop("ORMLINK_LIBRARY")
    if explicit is not None:
        env["ORMLINK_LIBRARY"] = library if explicit == "LIBRARY" else explicit
    found = library if found == "LIBRARY" else found

    run = subprocess.run(
        [sys.executable, "-c", IMPORT.format(found=found)],
        env=env,
        capture_output=True,
        text=True,
        timeout=60,
    )

    assert run.returncode == status, run.stderr
    for word in words:
        assert word in run.stdout


def test_the_package_says_its_version():
    # The version of the project the package belongs to (pip's metadata has the same).
    assert ormlink.__version__ == os.environ["ORM_PROJECT_VERSION"]


def _status_codes() -> dict[str, int]:
    text = (SOURCE_ROOT / "library/ormlink.h").read_text()
    return {name: int(code) for name, code in re.findall(r"\b(ORM_\w+)\s*=\s*(-?\d+)", text)}


CLASSES = {
    "ORM_NO_MASTER_PORT": ormlink.NoMasterPortError,
    "ORM_NO_DICTIONARY": ormlink.NoDictionaryError,
    "ORM_BAD_DEVICE_INDEX": ormlink.BadDeviceIndexError,
    "ORM_NOT_CONNECTED": ormlink.NotConnectedError,
    "ORM_NOT_SUPPORTED": ormlink.NotSupportedError,
    "ORM_BAD_BYTE_INDEX": ormlink.BadByteIndexError,
    "ORM_BAD_BLOCK_INDEX": ormlink.BadBlockIndexError,
    "ORM_BAD_COUNTER_INDEX": ormlink.BadCounterIndexError,
    "ORM_BAD_BIT_INDEX": ormlink.BadBitIndexError,
    "ORM_BAD_BUFFER": ormlink.BadBufferError,
    "ORM_HOST_FAILED": ormlink.HostFailedError,
    "ORM_NULL_POINTER": ormlink.NullPointerError,
    "ORM_REQUEST_FAILED": ormlink.RequestFailedError,
}


def test_every_status_has_its_class_and_the_librarys_sentence():
    codes = _status_codes()
    assert set(codes) - {"ORM_SUCCESS"} == set(CLASSES)
    for name, cls in CLASSES.items():
        error = errors.error_for(codes[name])
        assert type(error) is cls and error.status == codes[name]
        # The sentence comes from the loaded library itself.
        assert str(error) == ormlink_library.ormStatusText(codes[name]).decode()
    assert str(errors.error_for(codes["ORM_NOT_CONNECTED"])) == "The board has left the bus."


@pytest.mark.parametrize("status, byte", [(0x4F, "0x4f"), (-64, "0xc0"), (1, "0x01")])
def test_other_statuses_are_failed_requests_naming_the_host_status_byte(status, byte):
    error = errors.error_for(status)
    assert type(error) is ormlink.RequestFailedError and error.status == status
    assert str(error) == f"The board's request failed with host status byte {byte}."
