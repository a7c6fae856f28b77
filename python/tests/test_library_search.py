# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""Where the package looks for libormlink, and in which order.

Each case lays out copies of the built library where the package may find
it (ORMLINK_LIBRARY, the package's own prefix, a directory of the dynamic
loader's search, what find_library answers), imports an installed copy of
the package in a fresh interpreter and reads from /proc/self/maps which
file was loaded."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

from clean_environment import clean_environment

PACKAGE = Path(__file__).resolve().parents[1] / "ormlink"
MULTIARCH = sysconfig.get_config_var("MULTIARCH") or ""
PYTHON_DIR = f"python{sys.version_info.major}.{sys.version_info.minor}"

IMPORT = """
import ctypes.util, sys
def find_library(name):
    assert name == "ormlink", name
    return {found!r}
ctypes.util.find_library = find_library
try:
    import ormlink._library as library
except ImportError as error:
    print(error)
    sys.exit(3)
maps = open("/proc/self/maps").read().split()
print(*sorted({{word for word in maps if "libormlink" in word}}))
print(library.origin)
"""


def _built_library() -> Path:
    path = os.environ.get("ORMLINK_LIBRARY")
    if not path:
        pytest.fail("ORMLINK_LIBRARY is not set: run the tests through CTest")
    return Path(path)


def _place_library(directory: Path) -> Path:
    directory.mkdir(parents=True, exist_ok=True)
    target = directory / "libormlink.so.1"
    shutil.copyfile(_built_library(), target)
    return target


def _install_package(site_dir: Path) -> None:
    shutil.copytree(PACKAGE, site_dir / "ormlink", ignore=shutil.ignore_patterns("__pycache__"))


def _import(site_dir: Path, explicit: str | None, found: str | None, loader_dir: Path | None):
    env = clean_environment(PYTHONPATH=str(site_dir))
    if explicit is not None:
        env["ORMLINK_LIBRARY"] = explicit
    if loader_dir is not None:
        env["LD_LIBRARY_PATH"] = str(loader_dir)
    return subprocess.run([sys.executable, "-c", IMPORT.format(found=found)], env=env,
                          capture_output=True, text=True, timeout=60)


# Which copies exist (explicit, prefix, loader, found), and which one loads.
# "prefix" names the prefix's library directory the copy lies in.
@pytest.mark.parametrize(
    "explicit, prefix, loader, found, winner",
    [
        (True, "lib", True, True, "explicit"),
        (None, "lib", True, True, "prefix"),
        (None, f"lib/{MULTIARCH}", True, True, "prefix"),
        (None, "lib64", True, True, "prefix"),
        (None, None, True, True, "loader"),
        (None, None, None, True, "found"),
    ],
)
def test_the_first_place_that_has_the_library_wins(tmp_path, explicit, prefix, loader, found, winner):
    if prefix == "lib/":
        pytest.skip("this interpreter names no multiarch directory")
    site_dir = tmp_path / "prefix" / "lib" / PYTHON_DIR / "site-packages"
    _install_package(site_dir)
    copies = {}
    if explicit:
        copies["explicit"] = _place_library(tmp_path / "explicit")
    if prefix:
        copies["prefix"] = _place_library(tmp_path / "prefix" / prefix)
    if loader:
        copies["loader"] = _place_library(tmp_path / "loader")
    if found:
        copies["found"] = _place_library(tmp_path / "found")

    run = _import(site_dir, str(copies["explicit"]) if explicit else None,
                  str(copies["found"]) if found else None, tmp_path / "loader" if loader else None)

    assert run.returncode == 0, run.stdout + run.stderr
    mapped, origin = run.stdout.splitlines()
    assert mapped == str(copies[winner])
    expected_origin = {"loader": "libormlink.so.1"}.get(winner, str(copies[winner]))
    assert origin == expected_origin


def test_a_debian_layout_finds_the_library_in_the_multiarch_directory(tmp_path):
    if not MULTIARCH:
        pytest.skip("this interpreter names no multiarch directory")
    site_dir = tmp_path / "usr" / "lib" / "python3" / "dist-packages"
    _install_package(site_dir)
    library = _place_library(tmp_path / "usr" / "lib" / MULTIARCH)

    run = _import(site_dir, None, None, None)

    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.splitlines() == [str(library), str(library)]


def test_when_nothing_has_it_the_error_names_every_place_it_looked(tmp_path):
    site_dir = tmp_path / "prefix" / "lib" / PYTHON_DIR / "site-packages"
    _install_package(site_dir)

    run = _import(site_dir, None, None, tmp_path / "empty")

    assert run.returncode == 3, run.stdout + run.stderr
    message = run.stdout
    assert "ORMLINK_LIBRARY (not set)" in message
    for directory in ([f"lib/{MULTIARCH}"] if MULTIARCH else []) + ["lib64", "lib"]:
        assert str(tmp_path / "prefix" / directory / "libormlink.so.1") in message
    assert "libormlink.so.1 through the dynamic loader's search" in message
    assert "find_library('ormlink') (found nothing)" in message


def test_outside_a_prefix_the_error_says_the_package_has_none(tmp_path):
    site_dir = tmp_path / "checkout"
    _install_package(site_dir)

    run = _import(site_dir, None, None, None)

    assert run.returncode == 3, run.stdout + run.stderr
    assert f"the package's prefix (none: {site_dir / 'ormlink'} is not in a site-packages directory)" in run.stdout


def test_a_file_in_the_prefix_that_is_not_the_library_is_refused_not_skipped(tmp_path):
    site_dir = tmp_path / "prefix" / "lib" / PYTHON_DIR / "site-packages"
    _install_package(site_dir)
    impostor = tmp_path / "prefix" / "lib" / "libormlink.so.1"
    impostor.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(_mapped_libc(), impostor)
    _place_library(tmp_path / "loader")

    run = _import(site_dir, None, None, tmp_path / "loader")

    assert run.returncode == 3, run.stdout + run.stderr
    assert f"{impostor} (installed with the package under {tmp_path / 'prefix'}) is not the ormlink library" in run.stdout


def _mapped_libc() -> str:
    """The C library this process runs with: a shared object that is not ormlink."""
    for word in Path("/proc/self/maps").read_text().split():
        if "/libc.so" in word or "/libc-" in word:
            return word
    pytest.skip("the C library is not in /proc/self/maps")
