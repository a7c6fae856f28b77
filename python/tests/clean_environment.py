# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""The environment for a Python started to find the library by itself."""

import os


def clean_environment(**extra: str) -> dict[str, str]:
    """This process's environment without what names the library or its
    directories (ORMLINK_LIBRARY, LD_PRELOAD, LD_LIBRARY_PATH, PYTHONPATH),
    plus `extra`. A sanitized build's library needs the sanitizer's runtime
    loaded first: that part of the preload stays."""
    env = {key: value for key, value in os.environ.items()
           if key not in ("ORMLINK_LIBRARY", "LD_PRELOAD", "LD_LIBRARY_PATH", "PYTHONPATH")}
    runtime = [lib for lib in os.environ.get("LD_PRELOAD", "").replace(":", " ").split()
               if "libasan" in lib or "libubsan" in lib]
    if runtime:
        env["LD_PRELOAD"] = " ".join(runtime)
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    env.update(extra)
    return env
