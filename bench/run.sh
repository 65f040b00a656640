#!/usr/bin/env bash
# Prints the tick benchmark's figures on a private full-HD and a private 8K
# X server (cost must not grow with the screen).
#   bench/run.sh BUILD_DIR [tick_bench options, e.g. --ticks 50000]
# Expects BUILD_DIR/bench/tick_bench to be built already.
set -euo pipefail

if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [tick_bench options]" >&2
    exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(cd "$1" && pwd)/bench/tick_bench"
shift
if [ ! -x "$bin" ]; then
    echo "$bin is missing: build the tick_bench target first" >&2
    exit 1
fi

for screen in 1920x1080x24 7680x4320x24; do
    XVFB_SCREEN="$screen" "$root/scripts/with-xvfb.sh" "$bin" "$@"
    echo
done
