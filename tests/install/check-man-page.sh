#!/usr/bin/env bash
# Formats the man page as man(1) would; any warning of groff's fails.
set -euo pipefail

page="$1"
warnings="$(groff -man -ww -z -K utf8 "$page" 2>&1)"
if [ -n "$warnings" ]; then
    printf '%s\n' "$warnings" >&2
    exit 1
fi
grep -q '^\.TH CHROMULE 1 [0-9-]* "Chromule [0-9.]*"' "$page" || {
    echo "$page: the title line lacks the release date or the version" >&2
    exit 1
}
