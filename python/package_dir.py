# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""Prints where the ormlink package is installed, relative to the install
prefix: first for the prefix /usr, then for any other prefix.

Debian's interpreter reads packages of /usr from lib/python3/dist-packages
and those of /usr/local from lib/python3.X/dist-packages; elsewhere the
interpreter's own layout (lib/python3.X/site-packages) is used."""

import sys
import sysconfig

version = f"{sys.version_info.major}.{sys.version_info.minor}"
if "deb_system" in sysconfig.get_scheme_names():
    print("lib/python3/dist-packages", f"lib/python{version}/dist-packages")
else:
    print(f"lib/python{version}/site-packages", f"lib/python{version}/site-packages")
