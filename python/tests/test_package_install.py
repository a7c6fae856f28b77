# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""The package installed the ways a user installs it, then imported with no
setting: pip into a virtual environment (offline, the system's setuptools),
and cmake --install of the library and the package under one prefix."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from clean_environment import clean_environment

PYTHON_SOURCE = Path(__file__).resolve().parents[1]
PACKAGE = PYTHON_SOURCE / "ormlink"
WHERE = "import ormlink, ormlink._library as l; print(ormlink.__file__); print(l.origin)"


def _run(argv: list[str], env: dict[str, str], timeout: int = 300) -> subprocess.CompletedProcess:
    run = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=timeout)
    assert run.returncode == 0, f"{argv}:\n{run.stdout}{run.stderr}"
    return run


def test_pip_installs_the_package_into_a_virtual_environment_offline(tmp_path):
    library = os.environ.get("ORMLINK_LIBRARY")
    version = os.environ.get("ORM_PROJECT_VERSION")
    if not library or not version:
        pytest.fail("ORMLINK_LIBRARY or ORM_PROJECT_VERSION is not set: run the tests through CTest")
    # pip builds in the directory it is given: a copy keeps the tree clean.
    source = tmp_path / "source"
    shutil.copytree(PYTHON_SOURCE, source, ignore=shutil.ignore_patterns("__pycache__"))
    venv = tmp_path / "venv"
    env = clean_environment(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    _run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], env)
    _run([str(venv / "bin" / "pip"), "install", "--no-build-isolation", "--no-index", str(source)], env)

    show = _run([str(venv / "bin" / "pip"), "show", "ormlink"], env).stdout
    assert f"Version: {version}\n" in show
    assert "License: LGPL-2.1-or-later\n" in show
    installed = list((venv / "lib").glob("python3*/site-packages/ormlink"))
    assert len(installed) == 1, installed
    assert sorted(p.name for p in installed[0].glob("*.py")) == sorted(p.name for p in PACKAGE.glob("*.py"))
    for source_file in PACKAGE.glob("*.py"):
        assert (installed[0] / source_file.name).read_bytes() == source_file.read_bytes()

    # The library installed into the environment's prefix is found there.
    (venv / "lib").mkdir(exist_ok=True)
    shutil.copyfile(library, venv / "lib" / "libormlink.so.1")
    where = _run([str(venv / "bin" / "python"), "-c", WHERE], clean_environment()).stdout.splitlines()
    assert where == [str(installed[0] / "__init__.py"), str(venv / "lib" / "libormlink.so.1")]


def test_cmake_install_under_a_prefix_imports_with_the_library_of_that_prefix(tmp_path):
    build = os.environ.get("ORM_BUILD_DIR")
    if not build:
        pytest.fail("ORM_BUILD_DIR is not set: run the tests through CTest")
    cmake = os.environ.get("CMAKE_COMMAND") or shutil.which("cmake")
    prefix = tmp_path / "prefix"
    for component in ("runtime", "python"):
        _run([cmake, "--install", build, "--component", component, "--prefix", str(prefix)],
             clean_environment(), timeout=120)
    [init] = prefix.glob("lib*/python3*/*-packages/ormlink/__init__.py")
    [library] = prefix.glob("lib*/**/libormlink.so.1")

    where = _run([sys.executable, "-c", WHERE], clean_environment(PYTHONPATH=str(init.parents[1])))

    assert where.stdout.splitlines() == [str(init), str(library)]
