# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""scripts/add-spdx and scripts/check-spdx on a small tree of their own:
the header in each file's comment syntax, '#!' lines kept first, a second
run changing nothing, REUSE.toml covering what cannot carry a header.

Run by CTest with ORM_SOURCE_DIR (the source tree, for the scripts)."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPTS = Path(os.environ["ORM_SOURCE_DIR"]) / "scripts"
SOURCE = Path(os.environ["ORM_SOURCE_DIR"])
IDENTIFIER = "SPDX-License-Identifier: LGPL-2.1-or-later"
COPYRIGHT = "SPDX-FileCopyrightText: 2031 Ormel host software contributors"

# File -> (content, expected first lines after add-spdx).
FILES = {
    "lib/part.cpp": ("int f() { return 1; }\n",
                     [f"// {IDENTIFIER}", f"// {COPYRIGHT}", "int f() { return 1; }"]),
    "lib/part.h": ("/* A header. */\n#pragma once\n",
                   [f"/* {IDENTIFIER} */", f"/* {COPYRIGHT} */", "/* A header. */"]),
    "lib/CMakeLists.txt": ("add_library(part part.cpp)\n",
                           [f"# {IDENTIFIER}", f"# {COPYRIGHT}", "add_library(part part.cpp)"]),
    "tools/run": ("#!/bin/sh\necho run\n", ["#!/bin/sh", f"# {IDENTIFIER}", f"# {COPYRIGHT}", "echo run"]),
    "tools/tool.py": ("#!/usr/bin/env python3\n# -*- coding: utf-8 -*-\nprint(1)\n",
                      ["#!/usr/bin/env python3", "# -*- coding: utf-8 -*-", f"# {IDENTIFIER}",
                       f"# {COPYRIGHT}", "print(1)"]),
    "tools/no_newline.sh": ("#!/bin/sh", ["#!/bin/sh", f"# {IDENTIFIER}", f"# {COPYRIGHT}"]),
    "man/tool.1.in": ('.TH TOOL 1 "" "x"\n',
                      [f'.\\" {IDENTIFIER}', f'.\\" {COPYRIGHT}', '.TH TOOL 1 "" "x"']),
    "docs/guide.md": ("# Guide\n", [f"<!-- {IDENTIFIER} -->", f"<!-- {COPYRIGHT} -->", "# Guide"]),
    "data/meta.xml.in": ('<?xml version="1.0"?>\n<c/>\n',
                         ['<?xml version="1.0"?>', f"<!-- {IDENTIFIER} -->", f"<!-- {COPYRIGHT} -->", "<c/>"]),
    "already.cpp": (f"// {IDENTIFIER}\n// SPDX-FileCopyrightText: 2020 Someone\nint g;\n",
                    [f"// {IDENTIFIER}", "// SPDX-FileCopyrightText: 2020 Someone", "int g;"]),
    "images/board.hex": (":00000001FF\n", [":00000001FF"]),
}
REUSE_TOML = """version = 1
[[annotations]]
path = ["images/*.hex", "REUSE.toml"]
SPDX-FileCopyrightText = "2031 Ormel host software contributors"
SPDX-License-Identifier = "LGPL-2.1-or-later"
"""


class SpdxScripts(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.root)
        for name, (content, _) in FILES.items():
            (self.root / name).parent.mkdir(parents=True, exist_ok=True)
            (self.root / name).write_text(content)
        (self.root / "REUSE.toml").write_text(REUSE_TOML)
        (self.root / "LICENSES").mkdir()
        shutil.copyfile(SOURCE / "COPYING", self.root / "COPYING")
        shutil.copyfile(SOURCE / "COPYING", self.root / "LICENSES" / "LGPL-2.1-or-later.txt")
        (self.root / ".gitignore").write_text("# ignored\n/build/\n")
        (self.root / "build").mkdir()
        (self.root / "build" / "generated.c").write_text("int generated;\n")
        subprocess.run(["git", "init", "-q", str(self.root)], check=True)

    def run_script(self, name, *args):
        return subprocess.run([sys.executable, str(SCRIPTS / name), *args, str(self.root)],
                              capture_output=True, text=True)

    def snapshot(self):
        return {p: p.read_bytes() for p in sorted(self.root.rglob("*")) if p.is_file() and ".git" not in p.parts}

    def test_add_gives_each_file_its_header_once_and_check_then_passes(self):
        before = self.run_script("check-spdx")
        self.assertEqual(before.returncode, 1)
        self.assertIn("lib/part.cpp: no SPDX-License-Identifier header", before.stderr)
        self.assertNotIn("images/board.hex", before.stderr)
        self.assertNotIn("already.cpp", before.stderr)
        self.assertNotIn("build/generated.c", before.stderr)

        added = self.run_script("add-spdx", "--year", "2031")
        self.assertEqual(added.returncode, 0, added.stderr)
        for name, (_, first_lines) in FILES.items():
            lines = (self.root / name).read_text().splitlines()
            self.assertEqual(lines[:len(first_lines)], first_lines, name)
        self.assertTrue((self.root / "tools/run").read_text().endswith("echo run\n"))
        self.assertEqual((self.root / "build/generated.c").read_text(), "int generated;\n")

        after = self.run_script("check-spdx")
        self.assertEqual(after.returncode, 0, after.stderr)

        state = self.snapshot()
        again = self.run_script("add-spdx", "--year", "2032")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(self.snapshot(), state)

    def test_a_file_of_unknown_syntax_is_named_and_left_alone(self):
        (self.root / "data.xyz").write_text("opaque\n")
        added = self.run_script("add-spdx", "--year", "2031")
        self.assertEqual(added.returncode, 1)
        self.assertIn("data.xyz", added.stderr)
        self.assertEqual((self.root / "data.xyz").read_text(), "opaque\n")
        self.assertIn("data.xyz: no SPDX-License-Identifier header", self.run_script("check-spdx").stderr)

    def test_check_refuses_a_licence_without_its_text_and_a_bare_annotation(self):
        self.run_script("add-spdx", "--year", "2031")
        (self.root / "other.cpp").write_text("// SPDX-License-Identifier: MIT\n")
        (self.root / "meta.xml").write_text("<!-- SPDX-License-Identifier: CC0-1.0 -->\n")
        shutil.copyfile(SOURCE / "LICENSES" / "CC0-1.0.txt", self.root / "LICENSES" / "CC0-1.0.txt")
        (self.root / "LICENSES" / "LGPL-2.1-or-later.txt").unlink()
        (self.root / "REUSE.toml").write_text(
            REUSE_TOML + '[[annotations]]\npath = "docs/*.md"\nSPDX-License-Identifier = "MIT"\n')
        check = self.run_script("check-spdx")
        self.assertEqual(check.returncode, 1)
        self.assertIn("other.cpp: MIT has no text in LICENSES/", check.stderr)
        self.assertNotIn("  meta.xml:", check.stderr)
        self.assertIn("LICENSES/LGPL-2.1-or-later.txt: missing", check.stderr)
        self.assertIn("docs/*.md lacks a licence or a copyright", check.stderr)

    def test_an_annotation_needs_the_text_of_its_licence(self):
        self.run_script("add-spdx", "--year", "2031")
        (self.root / "REUSE.toml").write_text(REUSE_TOML.replace("LGPL-2.1-or-later", "MIT"))
        check = self.run_script("check-spdx")
        self.assertEqual(check.returncode, 1)
        self.assertIn("REUSE.toml: MIT has no text in LICENSES/", check.stderr)


if __name__ == "__main__":
    unittest.main()
