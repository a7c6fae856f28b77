#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
# Installs the runtime files into a temporary prefix and has systemd check a
# unit there (its ExecStart then names an existing program): the loader's
# unless another is named.
#   systemd_verify.sh BUILD_DIR [UNIT [COMPONENT]]
# Exit status 77 (skipped) only when systemd-analyze is not installed.
set -eu
command -v systemd-analyze >/dev/null 2>&1 || { echo "systemd-analyze not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$1" --prefix "$work/prefix" --component "${3:-runtime}" >/dev/null
name=${2:-ormel-loader.service}
unit=$work/prefix/lib/systemd/system/$name
messages=$(systemd-analyze verify --man=no "$unit" 2>&1) || { echo "$messages"; exit 1; }
# verify also prints what it finds wrong without failing; the unit must give nothing to say.
if printf '%s\n' "$messages" | grep -F "$name"; then exit 1; fi
echo "systemd-analyze verify: clean"
