#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
# The programs' options: --version lines, the loader's --help and its refusal
# of unknown arguments, and firmtab's command line unchanged.
#   program_options_test.sh VERSION VENDOR OrmelLoader ormctl firmtab [ormsim]
set -u
version=$1 vendor=$2 loader=$3 ormctl=$4 firmtab=$5 ormsim=${6:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }
expect() {  # expect NAME EXPECTED_STATUS EXPECTED_STDOUT_FIRST_LINE EXPECTED_STDERR_FIRST_LINE -- COMMAND...
  name=$1 want_status=$2 want_out=$3 want_err=$4; shift 5
  "$@" >"$work/out" 2>"$work/err"
  got=$?
  [ "$got" = "$want_status" ] || fail "$name: status $got, not $want_status"
  [ "$(head -n 1 "$work/out")" = "$want_out" ] || fail "$name: stdout '$(head -n 1 "$work/out")'"
  [ "$(head -n 1 "$work/err")" = "$want_err" ] || fail "$name: stderr '$(head -n 1 "$work/err")'"
}
usage="usage: OrmelLoader [--verbose] [--keep-watching] [--firmware-dir DIR] [--image MODEL=FILE]..."
expect "loader --version" 0 "OrmelLoader $version (vendor ID $vendor)" "" -- "$loader" --version
expect "loader --help" 0 "$usage" "" -- "$loader" --help
expect "loader unknown option" 64 "" "$usage" -- "$loader" --bogus
expect "loader operand" 64 "" "$usage" -- "$loader" tavro
expect "loader two options" 64 "" "$usage" -- "$loader" --verbose --version
expect "loader image of no model" 64 "" \
  "OrmelLoader: --image: 'pelvor' is not a model the loader programs (tavro, mirsk, quelin, brodny, zephal)" \
  -- "$loader" --image pelvor=p.hex
expect "ormctl --version" 0 "ormctl $version (vendor ID $vendor)" "" -- "$ormctl" --version
if [ -n "$ormsim" ]; then
  expect "ormsim --version" 0 "ormsim $version (vendor ID $vendor)" "" -- "$ormsim" --version
fi
# firmtab keeps its command line: --version is not an option but a file name.
"$firmtab" --version "$work/table.c" >/dev/null 2>&1
[ $? = 2 ] || fail "firmtab --version OUT is no longer 'input file not opened'"
"$firmtab" >/dev/null 2>&1
[ $? = 1 ] || fail "firmtab without arguments no longer prints its usage with status 1"
exit $status
