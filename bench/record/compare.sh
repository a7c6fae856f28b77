#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
# 'ormctl record --interval 0' against a bare libusb loop sending the same
# request, on the same emulated board (a programmed Tavro under ormsim).
#   bench/record/compare.sh [BUILD_DIR [SAMPLES]]      (build 20000)
# Prints both rates and their ratio (goal: 0.9 or more).
#   bench/record/compare.sh --syscalls [BUILD_DIR [SAMPLES]]    (build 1000)
# Counts the system calls of each (strace -f -c) for SAMPLES and twice as
# many samples and prints the difference per sample (goal: ormctl at most
# one more than the bare loop); then those of a poll of the library's event
# engine alone (record_watch_polls): a plain watch at WATCH_INTERVAL_US
# (2000) and a sampling watch back to back (goal: at most one more than a
# bare request).
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "${1:-}" = "--syscalls" ]; then
  build=${2:-build}
  samples=${3:-1000}
  floor_program=$(realpath "$build/bench/record/record_libusb_floor")
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  for n in "$samples" $((2 * samples)); do
    "$build/tools/ormsim/ormsim" --timeout 600 --board tavro:programmed \
      --exec "run strace -f -c -o $work/floor.$n $floor_program $n" \
      --exec "run strace -f -c -o $work/ormctl.$n ormctl record 0 --interval 0 --samples $n --quiet --format csv --output /dev/null" \
      >/dev/null 2>&1
  done
  # strace -c's table: calls are the 4th column; the name is the last.
  calls() { awk '$1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" { n += $4 } END { print n }' "$1"; }
  for program in floor ormctl; do
    a=$(calls "$work/$program.$samples")
    b=$(calls "$work/$program.$((2 * samples))")
    awk -v p="$program" -v a="$a" -v b="$b" -v n="$samples" \
      'BEGIN { printf "%s: %.2f system calls a sample\n", p == "floor" ? "bare libusb" : "ormctl record", (b - a) / n }'
  done
  # The engine's own poll: a plain watch (lines, no change) at
  # WATCH_INTERVAL_US, and a sampling watch back to back, each for SAMPLES
  # and twice as many polls; the difference over the difference of their
  # polls.
  watch_program=$(realpath "$build/bench/record/record_watch_polls")
  for interval in ${WATCH_INTERVAL_US:-2000} 0; do
    for s in "$samples" $((2 * samples)); do
      "$build/tools/ormsim/ormsim" --timeout 600 --board tavro:programmed \
        --exec "run sh -c 'strace -f -c -o $work/watch.$interval.$s $watch_program $s $interval > $work/polls.$interval.$s'" \
        >/dev/null 2>&1
    done
    a=$(calls "$work/watch.$interval.$samples")
    b=$(calls "$work/watch.$interval.$((2 * samples))")
    pa=$(awk '{ print $2 }' "$work/polls.$interval.$samples")
    pb=$(awk '{ print $2 }' "$work/polls.$interval.$((2 * samples))")
    awk -v i="$interval" -v a="$a" -v b="$b" -v pa="$pa" -v pb="$pb" \
      'BEGIN { printf "engine watch, %s: %.2f system calls a poll\n", i == 0 ? "sampling, back to back" : "interval " i " us", (b - a) / (pb - pa) }'
  done
  exit 0
fi
build=${1:-build}
samples=${2:-20000}
floor_program=$(realpath "$build/bench/record/record_libusb_floor")
output=$("$build/tools/ormsim/ormsim" --timeout 600 --board tavro:programmed \
  --exec "run $floor_program $samples" \
  --exec "run ormctl record 0 --interval 0 --samples $samples --quiet --format csv --output /dev/null" 2>&1)
echo "$output" | grep -E 'bare libusb|samples in'
floor=$(echo "$output" | sed -n 's/.*(\([0-9.]*\) requests\/s).*/\1/p')
ours=$(echo "$output" | sed -n 's/.*(\([0-9.]*\) samples\/s).*/\1/p')
awk -v a="$ours" -v b="$floor" 'BEGIN { printf "ormctl record / bare libusb: %.3f\n", a / b }'
