#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""Writes the five stand-in firmware images (Intel HEX) of the raw board models.

Deterministic: the bytes, the record lengths, the gaps and the record order all
come from one small linear congruential generator with a fixed seed per image,
so running this again rewrites the same files. Each image has the shape of the
boards' own images: the given number of data records (1 to 16 bytes each), the
given number of bytes, covering 0x0000 up to the given last address (without
gaps unless asked), no address written twice, nothing at or above 0x2000, only
data records and one end-of-file record (last), and the records in ascending
address order only where asked.

Each image starts (at address 0, where the 8051 core starts when it leaves
reset) with a tiny program that holds the CPU in a loop: SJMP $ (0x80 0xFE,
a jump to itself). A real board that is given a stand-in does nothing.

Usage: generate_images.py [output directory]   (default: this script's directory)
"""
import os
import sys

# name, data records, bytes written, last address covered, gaps, ascending, seed
IMAGES = [
    ("tavro", 337, 4157, 0x103C, False, False, 0x7A11),
    ("mirsk", 48, 741, 0x04E1, True, True, 0x4D12),
    ("quelin", 303, 3632, 0x0E2F, False, False, 0x5113),
    ("zephal", 312, 3770, 0x0EB9, False, False, 0x2E14),
    ("brodny", 304, 3634, 0x0E31, False, False, 0x0B15),
]

MAX_RECORD = 16
MEMORY_LIMIT = 0x2000
HOLD_CPU = [0x80, 0xFE]  # SJMP $: the CPU loops at the reset vector


class Lcg:
    """Numerical Recipes' 32-bit LCG; the high bits are used."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state >> 8

    def below(self, n):
        return self.next() % n


def split(total, parts, rng, low, high):
    """`parts` values in [low, high] that add up to `total`."""
    assert parts * low <= total <= parts * high
    values = [low + rng.below(high - low + 1) for _ in range(parts)]
    excess = sum(values) - total
    while excess != 0:
        i = rng.below(parts)
        if excess > 0 and values[i] > low:
            values[i] -= 1
            excess -= 1
        elif excess < 0 and values[i] < high:
            values[i] += 1
            excess += 1
    return values


def layout(records, total, last, gaps, rng):
    """(address, length) of each record in ascending address order."""
    lengths = split(total, records, rng, 1, MAX_RECORD)
    span = last + 1
    if gaps:
        holes = split(span - total, records - 1, rng, 0, span)
    else:
        assert span == total
        holes = [0] * (records - 1)
    placed, address = [], 0
    for i, length in enumerate(lengths):
        placed.append((address, length))
        address += length + (holes[i] if i < len(holes) else 0)
    assert address == span and address <= MEMORY_LIMIT
    return placed


def scramble(placed, rng):
    """Shuffles runs of a few records, as a linker lays out code segments."""
    runs, i = [], 0
    while i < len(placed):
        n = 4 + rng.below(12)
        runs.append(placed[i:i + n])
        i += n
    for i in range(len(runs) - 1, 0, -1):
        j = rng.below(i + 1)
        runs[i], runs[j] = runs[j], runs[i]
    return [record for run in runs for record in run]


def hex_line(length, address, rtype, data):
    body = [length, address >> 8, address & 0xFF, rtype] + data
    checksum = (-sum(body)) & 0xFF
    return ":" + "".join("%02X" % b for b in body + [checksum]) + "\n"


def image_text(records, total, last, gaps, ascending, seed):
    rng = Lcg(seed)
    placed = layout(records, total, last, gaps, rng)
    if not ascending:
        placed = scramble(placed, rng)
        assert placed != sorted(placed)
    records = [(a, [rng.below(256) for _ in range(n)]) for a, n in placed]
    for address, byte in enumerate(HOLD_CPU):
        holders = [data for a, data in records if a <= address < a + len(data)]
        assert len(holders) == 1, "the loop program's bytes must be covered"
        start = next(a for a, data in records if data is holders[0])
        holders[0][address - start] = byte
    lines = [hex_line(len(data), a, 0, data) for a, data in records]
    lines.append(hex_line(0, 0, 1, []))
    return "".join(lines)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, records, total, last, gaps, ascending, seed in IMAGES:
        with open(os.path.join(out, name + ".hex"), "w", newline="\n") as f:
            f.write(image_text(records, total, last, gaps, ascending, seed))


if __name__ == "__main__":
    main()
