#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
# 'ormctl record --interval 0' against a bare libusb loop sending the same
# request, on the same emulated board (a programmed Tavro under ormsim).
#   bench/record/compare.sh [BUILD_DIR [SAMPLES]]      (build 20000)
# Prints both rates and their ratio (goal: 0.9 or more).
set -euo pipefail
cd "$(dirname "$0")/../.."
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
