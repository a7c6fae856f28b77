# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""The licence headers of the tree (the REUSE convention), shared by
scripts/add-spdx and scripts/check-spdx.

A file carries its licence in a header of two comment lines near its top, in
its own comment syntax:

    SPDX-License-Identifier: LGPL-2.1-or-later
    SPDX-FileCopyrightText: <year> Ormel host software contributors

A file that cannot carry a comment (firmware images, JSON, the licence
texts, some Debian files) is covered by an annotation in REUSE.toml.
"""

from __future__ import annotations

import re
import subprocess
import tomllib
from dataclasses import dataclass
from pathlib import Path

LICENSE = "LGPL-2.1-or-later"
COPYRIGHT = "Ormel host software contributors"
IDENTIFIER_TAG = "SPDX-License-Identifier:"
# A header further down than this is not a header.
HEADER_LINES = 20


@dataclass(frozen=True)
class CommentStyle:
    prefix: str
    suffix: str = ""

    def lines(self, year: int) -> list[str]:
        return [
            f"{self.prefix}SPDX-License-Identifier: {LICENSE}{self.suffix}\n",
            f"{self.prefix}SPDX-FileCopyrightText: {year} {COPYRIGHT}{self.suffix}\n",
        ]


HASH = CommentStyle("# ")
CPP = CommentStyle("// ")
C = CommentStyle("/* ", " */")
ROFF = CommentStyle('.\\" ')
HTML = CommentStyle("<!-- ", " -->")

# Suffixes (longest first wins) and whole names, and their comment style.
SUFFIXES: dict[str, CommentStyle] = {
    ".cpp": CPP, ".cc": CPP, ".hpp": CPP,
    ".c": C, ".h": C, ".def": C, ".map": C, ".c.in": C, ".h.in": C, ".cpp.in": CPP,
    ".css": C, ".js": CPP, ".supp": HASH,
    ".py": HASH, ".sh": HASH, ".cmake": HASH, ".cmake.in": HASH, ".toml": HASH,
    ".rules.in": HASH, ".service.in": HASH, ".conf.in": HASH, ".pc.in": HASH,
    ".session": HASH, ".install": HASH, ".symbols": HASH, ".postinst": HASH,
    ".lintian-overrides": HASH, ".yml": HASH, ".yaml": HASH,
    ".1.in": ROFF, ".3.in": ROFF, ".5.in": ROFF, ".7.in": ROFF, ".8.in": ROFF,
    ".1": ROFF, ".3": ROFF, ".8": ROFF,
    ".md": HTML, ".html": HTML, ".xml": HTML, ".xml.in": HTML,
}
NAMES: dict[str, CommentStyle] = {
    "CMakeLists.txt": HASH, ".gitignore": HASH, ".clang-format": HASH, "control": HASH,
    "rules": HASH,
}


def style_for(path: Path, text: str) -> CommentStyle | None:
    """The comment style of a file, or None when the tree has no rule for it."""
    name = path.name
    if name in NAMES:
        return NAMES[name]
    for suffix in sorted(SUFFIXES, key=len, reverse=True):
        if name.endswith(suffix):
            return SUFFIXES[suffix]
    if text.startswith("#!"):
        return HASH  # a script: shell, Python, make
    return None


def has_header(text: str) -> bool:
    return any(IDENTIFIER_TAG in line for line in text.splitlines()[:HEADER_LINES])


def header_licences(text: str) -> list[str]:
    """The licence identifiers the header names."""
    found = re.findall(re.escape(IDENTIFIER_TAG) + r"\s*([A-Za-z0-9.+-]+)",
                       "\n".join(text.splitlines()[:HEADER_LINES]))
    return found


def with_header(text: str, style: CommentStyle, year: int) -> str:
    """The text with the header on top, below a '#!' line or an XML
    declaration (and, for Python, an encoding line), which must stay first."""
    lines = text.splitlines(keepends=True)
    keep = 0
    if lines and lines[0].startswith(("#!", "<?xml")):
        keep = 1
    if len(lines) > keep and style is HASH and re.match(r"^#.*coding[:=]", lines[keep]):
        keep += 1
    if keep and not lines[keep - 1].endswith("\n"):
        lines[keep - 1] += "\n"
    return "".join(lines[:keep] + style.lines(year) + lines[keep:])


def tracked_files(root: Path) -> list[Path]:
    """The files of the tree that state a licence: git's list (tracked, or
    new and not ignored), less the licence texts themselves."""
    listing = subprocess.run(
        ["git", "-C", str(root), "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
        capture_output=True, text=True, check=True).stdout
    names = {Path(name) for name in listing.split("\0") if name and (root / name).is_file()}
    return sorted(p for p in names if p.as_posix() != "COPYING" and p.parts[0] != "LICENSES")


def _glob_regex(pattern: str) -> re.Pattern[str]:
    """REUSE.toml's globs: '*' stays within a directory, '**' crosses them."""
    parts = re.split(r"(\*\*|\*)", pattern)
    regex = "".join(".*" if p == "**" else "[^/]*" if p == "*" else re.escape(p) for p in parts)
    return re.compile(regex + r"\Z")


@dataclass(frozen=True)
class Annotations:
    """The path patterns of REUSE.toml that carry a licence and a copyright."""

    patterns: tuple[re.Pattern[str], ...]
    licences: frozenset[str] = frozenset()

    @classmethod
    def read(cls, root: Path) -> "Annotations":
        path = root / "REUSE.toml"
        if not path.exists():
            return cls(())
        data = tomllib.loads(path.read_text())
        if data.get("version") != 1:
            raise ValueError("REUSE.toml: version must be 1")
        patterns = []
        licences = set()
        for annotation in data.get("annotations", []):
            if not annotation.get("SPDX-License-Identifier") or not annotation.get(
                "SPDX-FileCopyrightText"
            ):
                raise ValueError(f"REUSE.toml: {annotation.get('path')} lacks a licence or a copyright")
            licences.add(annotation["SPDX-License-Identifier"])
            paths = annotation["path"]
            for pattern in [paths] if isinstance(paths, str) else paths:
                patterns.append(_glob_regex(pattern))
        return cls(tuple(patterns), frozenset(licences))

    def covers(self, path: Path) -> bool:
        return any(p.match(path.as_posix()) for p in self.patterns)


def licence_texts_missing(root: Path) -> list[str]:
    return [name for name in ("COPYING", f"LICENSES/{LICENSE}.txt") if not (root / name).is_file()]


def licence_text_exists(root: Path, identifier: str) -> bool:
    """A licence may be used when its text is in LICENSES/ (REUSE)."""
    return (root / "LICENSES" / f"{identifier}.txt").is_file()

