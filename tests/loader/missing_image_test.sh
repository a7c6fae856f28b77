#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
# A firmware setting that names no file stops the configuration with a message
# that names the board and the setting (not a build failure much later).
# Usage: missing_image_test.sh <source dir> <scratch dir>
set -u
src=$1
scratch=$2
rm -rf "$scratch"
out=$(cmake -S "$src" -B "$scratch" -DORM_BUILD_EMULATOR=OFF -DORM_BUILD_BENCHMARKS=OFF \
  -DORM_TAVRO_HEX=/nonexistent/tavro.hex 2>&1)
status=$?
rm -rf "$scratch"
if [ "$status" -eq 0 ]; then
  echo "configuration succeeded with a missing image"
  exit 1
fi
for expected in "The firmware image of the Tavro board" "'/nonexistent/tavro.hex', is not a file" \
  "set ORM_TAVRO_HEX"; do
  if ! printf '%s\n' "$out" | tr -s ' \n' ' ' | grep -qF "$expected"; then
    echo "missing from the message: $expected"
    printf '%s\n' "$out"
    exit 1
  fi
done
echo "configuration stopped, naming the board and its setting"
