#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""Lists the boards attached, in the library's order."""

import sys

import ormlink


def main() -> int:
    try:
        found = ormlink.boards()
    except ormlink.Error as error:
        print(f"list_boards: {error}", file=sys.stderr)
        return 1
    if not found:
        print("No board found.")
    for board in found:
        print(
            f"{board.index}: {board.name or '?'} (product 0x{board.product_id:04x}), "
            f"{board.line_count} lines, {board.counter_blocks} counter blocks"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
