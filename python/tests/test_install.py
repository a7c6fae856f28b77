# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""The CMake install puts the package where the interpreter looks."""

import os
import shutil
import site
import subprocess
from pathlib import Path

import pytest

PACKAGE = Path(__file__).resolve().parents[1] / "ormlink"


@pytest.mark.parametrize("prefix", ["/usr", "/usr/local"])
def test_the_installed_package_is_on_the_interpreters_path(tmp_path, prefix):
    build = os.environ.get("ORM_BUILD_DIR")
    if not build:
        pytest.fail("ORM_BUILD_DIR is not set: run the tests through CTest")
    cmake = os.environ.get("CMAKE_COMMAND") or shutil.which("cmake")
    run = subprocess.run(
        [cmake, "--install", build, "--component", "python", "--prefix", prefix],
        env=dict(os.environ, DESTDIR=str(tmp_path)),
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert run.returncode == 0, run.stderr

    installed = list(tmp_path.rglob("ormlink/__init__.py"))
    assert len(installed) == 1
    package = installed[0].parent
    directory = "/" + str(package.parent.relative_to(tmp_path))
    assert directory.startswith(prefix + "/")
    assert directory in site.getsitepackages()  # where this interpreter looks for packages
    assert sorted(p.name for p in package.iterdir()) == sorted(p.name for p in PACKAGE.glob("*.py"))
    for source in PACKAGE.glob("*.py"):
        assert (package / source.name).read_bytes() == source.read_bytes()
