#!/usr/bin/env bash
# Prints the benchmarks' figures (make bench):
#  1. the running program against the bare floor (ref_loop) on one private
#     full-HD X server with openbox: CPU, the server's CPU, memory, start-up,
#     repaints, latency and the tick's cost, in one table with the targets;
#     each CPU figure is the median of five pairs of turns (floor, program,
#     program polling) and its spread follows the table; about 7 minutes;
#  2. the tick's cost on a private 8K server (it must not grow with the screen);
#  3. the running program on Wayland against its bare floor (pw_floor) in a
#     private headless GNOME session (scripts/with-wayland.sh): CPU, mutter's
#     CPU, buffers, memory, latency; its CPU target is the program's still
#     figure from the first table. Skipped, saying so, where it was not built;
#  4. the same on one 3840x2160 monitor, in short phases, for what memory the
#     program takes there (it must not grow with the monitor).
#   bench/run.sh BUILD_DIR [live_bench options, e.g. --seconds 10]
# Expects the program and BUILD_DIR/bench/* to be built already.
set -euo pipefail

if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [live_bench options]" >&2
    exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
shift
for bin in chromule bench/ref_loop bench/qt_window bench/live_bench bench/tick_bench; do
    if [ ! -x "$build/$bin" ]; then
        echo "$build/$bin is missing: build first (make build)" >&2
        exit 1
    fi
done

# Qt wants a private runtime directory; a desktop session has one.
runtime="$(mktemp -d)"
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"

echo "make bench on $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -m), $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)"
echo
# A desktop session has a session bus. Without one, each start of a Qt
# program that shows text waits for its accessibility bridge to autolaunch a
# bus (dbus-x11) and for that bus to start, which no desktop start pays.
bus=()
if command -v dbus-run-session >/dev/null; then
    bus=(dbus-run-session --)
else
    echo "(no dbus-run-session: the X11 table runs without a session bus, so its start-up rows may include autolaunching one)"
fi
XVFB_SCREEN=1920x1080x24 "${bus[@]}" "$root/scripts/with-xvfb.sh" "$build/bench/live_bench" \
    --program "$build/chromule" --ref "$build/bench/ref_loop" --tick-bench "$build/bench/tick_bench" \
    --qt-window "$build/bench/qt_window" --figures "$runtime/x11-figures" "$@"
echo
XVFB_SCREEN=7680x4320x24 "$root/scripts/with-xvfb.sh" "$build/bench/tick_bench"
echo
if [ -x "$build/bench/wayland_bench" ] && [ -x "$build/bench/pw_floor" ]; then
    started=$SECONDS
    "$root/scripts/with-wayland.sh" -- "$build/bench/wayland_bench" --program "$build/chromule" \
        --floor "$build/bench/pw_floor" --x11-figures "$runtime/x11-figures"
    echo "(the Wayland table took $((SECONDS - started)) s, the session's start and end included)"
    echo
    "$root/scripts/with-wayland.sh" --monitor 3840x2160 -- "$build/bench/wayland_bench" --program "$build/chromule" \
        --floor "$build/bench/pw_floor" --x11-figures "$runtime/x11-figures" --seconds 5 --samples 20
else
    echo "No Wayland table: $build/bench/wayland_bench was not built (it needs libpipewire-0.3 for harness/wayland)."
fi
