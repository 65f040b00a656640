#!/usr/bin/env bash
# Runs the soak on a private full-HD Xvfb with openbox and prints its figures.
#   bench/soak/run.sh BUILD_DIR [soak options, e.g. --ticks 50000]
# Expects BUILD_DIR/bench/soak/soak to be built already.
set -euo pipefail

if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [soak options]" >&2
    exit 2
fi
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="$(cd "$1" && pwd)/bench/soak/soak"
shift
if [ ! -x "$bin" ]; then
    echo "$bin is missing: build the soak target first" >&2
    exit 1
fi
XVFB_SCREEN=1920x1080x24 "$root/scripts/with-xvfb.sh" "$bin" "$@"
