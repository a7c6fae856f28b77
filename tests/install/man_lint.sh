#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
# Fails when groff has anything to say about a manual page (all warnings on),
# or when its title line carries no date.
#   man_lint.sh PAGE...
status=0
for page in "$@"; do
  # Formatted for an 80-column terminal (as man(1) does there): a table
  # wider than that is a fault too.
  messages=$(groff -t -ww -z -man -Tutf8 -rLL=78n "$page" 2>&1)
  if [ -n "$messages" ]; then
    echo "$page:" >&2
    echo "$messages" >&2
    status=1
  fi
  if ! grep -qE '^\.TH [^ ]+ [0-9] "[0-9]{4}-[0-9]{2}-[0-9]{2}" ' "$page"; then
    echo "$page: the .TH line has no date" >&2
    status=1
  fi
done
exit $status
