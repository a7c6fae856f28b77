#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
#
# The Debian symbols file lists exactly what the library exports (the
# package build checks the same with dpkg-gensymbols -c4, slowly): each
# symbol once, with a version no later than the package's.
#   symbols_test.sh LIBRARY SYMBOLS_FILE CHANGELOG
set -eu
library=$1 symbols=$2 changelog=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

nm -D --defined-only "$library" | awk '$2 ~ /^[TDBR]$/ { print $3 }' | sort >"$work/exported"
sed -n 's/^ \([^@ ]*\)@Base .*/\1/p' "$symbols" | sort >"$work/listed"
status=0
if ! diff -u "$work/listed" "$work/exported" >"$work/diff"; then
  echo "$symbols does not match the symbols $(basename "$library") exports" >&2
  echo "(+ exported but not listed, - listed but no longer exported):" >&2
  tail -n +3 "$work/diff" | grep '^[-+]' >&2
  echo "List each new symbol as ' NAME@Base VERSION', VERSION being the package" >&2
  echo "version that brings it (a new entry in $changelog)." >&2
  status=1
fi
duplicates=$(uniq -d "$work/listed")
[ -z "$duplicates" ] || { echo "listed twice in $symbols: $duplicates" >&2; status=1; }

# No symbol is younger than the newest package version.
newest=$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$changelog")
sed -n 's/^ \([^@ ]*\)@Base \([^ ]*\).*/\1 \2/p' "$symbols" | while read -r name version; do
  if dpkg --compare-versions "$version" gt "$newest"; then
    echo "$name: version $version is later than the package's $newest ($changelog)" >&2
    exit 1
  fi
done || status=1
exit $status
