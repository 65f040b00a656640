#!/usr/bin/env bash
# Runs a command on a private X server (Xvfb, depth 24 unless XVFB_SCREEN
# says otherwise) with openbox as window manager, then stops both.
#   scripts/with-xvfb.sh [--no-wm] command args...
# Xvfb picks a free display itself (-displayfd): other X servers may run here.
set -euo pipefail

wm=1
if [ "${1:-}" = "--no-wm" ]; then
    wm=0
    shift
fi
screen="${XVFB_SCREEN:-1920x1080x24}"

workdir="$(mktemp -d)"
cleanup() {
    [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$workdir"
}
trap cleanup EXIT

exec 3>"$workdir/display"
Xvfb -displayfd 3 -screen 0 "$screen" -noreset -nolisten tcp +extension RANDR >"$workdir/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
    [ -s "$workdir/display" ] && break
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
        cat "$workdir/xvfb.log" >&2
        echo "Xvfb did not start" >&2
        exit 1
    fi
    sleep 0.05
done
export DISPLAY=":$(head -n1 "$workdir/display")"
# The command runs in an X11 session of its own: a Wayland session's
# variables from the caller's shell do not describe this display.
unset WAYLAND_DISPLAY XDG_SESSION_TYPE
# The benchmarks measure the server's own CPU as well.
export XVFB_PID="$xvfb_pid"

if [ "$wm" -eq 1 ]; then
    # openbox runs its --startup command once it manages the screen; a window
    # mapped before that would never get a frame.
    openbox --sm-disable --startup "touch $workdir/wm-ready" >"$workdir/openbox.log" 2>&1 &
    wm_pid=$!
    for _ in $(seq 200); do
        [ -e "$workdir/wm-ready" ] && break
        sleep 0.05
    done
    if [ ! -e "$workdir/wm-ready" ]; then
        cat "$workdir/openbox.log" >&2
        echo "openbox did not start" >&2
        exit 1
    fi
fi

set +e
"$@"
status=$?
set -e
exit $status
