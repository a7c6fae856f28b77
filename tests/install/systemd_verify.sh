#!/bin/sh
# Installs the runtime files into a temporary prefix and has systemd check the
# loader's unit there (its ExecStart then names an existing program).
#   systemd_verify.sh BUILD_DIR
# Exit status 77 (skipped) only when systemd-analyze is not installed.
set -eu
command -v systemd-analyze >/dev/null 2>&1 || { echo "systemd-analyze not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$1" --prefix "$work/prefix" --component runtime >/dev/null
unit=$work/prefix/lib/systemd/system/ormel-loader.service
messages=$(systemd-analyze verify --man=no "$unit" 2>&1) || { echo "$messages"; exit 1; }
# verify also prints what it finds wrong without failing; the unit must give nothing to say.
if printf '%s\n' "$messages" | grep -F "ormel-loader.service"; then exit 1; fi
echo "systemd-analyze verify: clean"
