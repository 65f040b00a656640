#!/usr/bin/env bash
# Runs a command inside a private, headless KDE Plasma 5.27 Wayland session
# and ends all of that session afterwards:
#   scripts/with-kde.sh --shim FILE [--] command args...
# The session: a session bus of its own that activates nothing (every
# service is started here, by pid), PipeWire with WirePlumber, KWin on its
# virtual backend with one 1280 x 720 output, and the screen-cast portal
# (the permission store, KDE's backend, xdg-desktop-portal).
#
# KWin runs from a copy of its binary: /usr/bin/kwin_wayland carries a file
# capability (cap_sys_resource) that a container's bounding set may lack,
# and exec of it then fails with EPERM; a copy has none. FILE is the shim
# that harness/kde builds (kwin_frames_shim.so), preloaded into KWin alone:
# without it KWin's virtual backend sends a monitor's screen cast the
# pointer's position but never a frame of pixels (its header says why).
# KWin lets any client of the session use its fake input and screenshot
# interfaces, which tests drive the pointer and keys and look at the screen
# through.
#
# Every runtime and XDG data, state, config and cache directory is a fresh
# one in a private temporary directory, removed at the end, so the
# permission store and any token file never touch the user's own. The
# command gets WAYLAND_DISPLAY, XDG_SESSION_TYPE=wayland,
# XDG_CURRENT_DESKTOP=KDE, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, the
# XDG_* directories, NO_AT_BRIDGE and WAYLAND_SESSION_LOGS (the folder of the
# services' logs, kwin.log among them); DISPLAY and QT_QPA_PLATFORM are unset.
# Its exit status is passed on, and a service that ended while it ran is
# named with its log. When the session itself cannot start, this prints
# which piece failed with its log and exits 125.
set -euo pipefail

usage() {
    echo "usage: $0 --shim FILE [--] command args..." >&2
    exit 2
}

shim=""
while [ $# -gt 0 ]; do
    case "$1" in
    --shim)
        [ $# -ge 2 ] || usage
        shim="$2"
        shift 2
        ;;
    --)
        shift
        break
        ;;
    -*) usage ;;
    *) break ;;
    esac
done
{ [ $# -gt 0 ] && [ -n "$shim" ]; } || usage
shim="$(realpath -m -- "$shim")"

# Kept short: the bus and Wayland sockets live below it, and a socket's path
# may not pass 107 bytes.
base="$(mktemp -d "${TMPDIR:-/tmp}/kdesession.XXXXXXXX")"
run="$base/run"
logs="$base/logs"
mkdir -m 0700 "$run"
mkdir "$logs" "$base/data" "$base/state" "$base/config" "$base/cache" "$base/bus-services" "$base/bin"

names=()
pids=()
cmd_pid=""

# Every process that inherited the session's runtime directory, whoever its
# parent is now (a service's helper, what the command left behind).
session_pids() {
    local environ pid
    for environ in $(env -u XDG_RUNTIME_DIR grep -lzxF "XDG_RUNTIME_DIR=$run" /proc/[0-9]*/environ 2>/dev/null); do
        pid="${environ#/proc/}"
        pid="${pid%/environ}"
        [ "$pid" = "$$" ] || echo "$pid"
    done
}

# Is any process of the process group `$1` alive?
group_alive() {
    kill -0 -- "-$1" 2>/dev/null
}

# What the command left behind first, while the services it talks to are
# there; then the services, last started first, each with its process
# group; then whatever is still there.
stop_all() {
    local pid group i stat
    trap '' HUP INT TERM
    for pid in $(session_pids); do
        read -r stat <"/proc/$pid/stat" 2>/dev/null || continue
        read -r _ _ group _ <<<"${stat##*) }"
        [[ " ${pids[*]} " == *" $group "* ]] || kill -TERM "$pid" 2>/dev/null || true
    done
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -TERM -- "-${pids[i]}" 2>/dev/null || true
    done
    for _ in $(seq 250); do
        local alive=0
        for group in "${pids[@]}"; do
            group_alive "$group" && alive=1
        done
        [ "$alive" -eq 0 ] && break
        sleep 0.02
    done
    for group in "${pids[@]}"; do
        kill -KILL -- "-$group" 2>/dev/null || true
    done
    # shellcheck disable=SC2046 # one pid a word
    kill -KILL $(session_pids) 2>/dev/null || true
    rm -rf "$base"
}

stop_command() {
    [ -n "$cmd_pid" ] || return 0
    kill -TERM "$cmd_pid" 2>/dev/null || return 0
    for _ in $(seq 250); do
        kill -0 "$cmd_pid" 2>/dev/null || return 0
        sleep 0.02
    done
    kill -KILL "$cmd_pid" 2>/dev/null || true
}

on_signal() {
    trap - EXIT HUP INT TERM
    stop_command
    stop_all
    exit "$1"
}
trap stop_all EXIT
trap 'on_signal 129' HUP
trap 'on_signal 130' INT
trap 'on_signal 143' TERM

show_log() {
    echo "--- $logs/$1.log" >&2
    cat "$logs/$1.log" >&2 2>/dev/null || true
}

fail() {
    echo "with-kde.sh: $1 $2 (scripts/deps.sh installs what the session needs); its log:" >&2
    show_log "$1"
    exit 125
}

# Starts a service in a process group of its own that ends with this script
# even when the script is killed outright.
start() {
    local name="$1"
    shift
    set -m
    setpriv --pdeathsig TERM -- "$@" </dev/null >"$logs/$name.log" 2>&1 &
    pids+=("$!")
    set +m
    names+=("$name")
}

# Waits until the command after the service's name succeeds, failing when the
# service ends first or has not succeeded within 30 s.
await() {
    local name="$1" pid="${pids[-1]}" i
    shift
    for i in "${!names[@]}"; do
        [ "${names[i]}" = "$name" ] && pid="${pids[i]}"
    done
    for _ in $(seq 1500); do
        "$@" >/dev/null 2>&1 && return 0
        group_alive "$pid" || fail "$name" "ended before it answered"
        sleep 0.02
    done
    fail "$name" "did not answer within 30 s"
}

has_owner() {
    gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
        -m org.freedesktop.DBus.NameHasOwner "$1" | grep -q true
}

for tool in /usr/bin/kwin_wayland /usr/libexec/xdg-permission-store /usr/libexec/xdg-desktop-portal \
    /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde; do
    [ -x "$tool" ] || {
        echo "with-kde.sh: $tool is missing (scripts/deps.sh installs what the session needs)" >&2
        exit 125
    }
done
[ -r "$shim" ] || {
    echo "with-kde.sh: no shim $shim (harness/kde builds it)" >&2
    exit 125
}

# Nothing of the caller's own session may leak in.
unset DISPLAY QT_QPA_PLATFORM WAYLAND_DISPLAY WAYLAND_SOCKET PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR LD_PRELOAD \
    XDG_DATA_DIRS XDG_CONFIG_DIRS KDE_FULL_SESSION KDE_SESSION_VERSION QT_PLUGIN_PATH
export XDG_RUNTIME_DIR="$run"
export XDG_DATA_HOME="$base/data" XDG_STATE_HOME="$base/state" XDG_CONFIG_HOME="$base/config" XDG_CACHE_HOME="$base/cache"
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE NO_AT_BRIDGE=1
export WAYLAND_SESSION_LOGS="$logs"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus"

# Windows open and close without animations, during which neither their
# pixels nor their place are what they will be.
cat >"$XDG_CONFIG_HOME/kdeglobals" <<EOF
[KDE]
AnimationDurationFactor=0
EOF
# New windows open in the middle, clear of the output's corners and edges.
cat >"$XDG_CONFIG_HOME/kwinrc" <<EOF
[Windows]
Placement=Centered
EOF

# The session configuration less the standard service directories.
cat >"$base/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>$DBUS_SESSION_BUS_ADDRESS</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$base/bus-services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
start dbus dbus-daemon --nofork --nopidfile --config-file="$base/bus.conf"
await dbus gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.GetId

start pipewire pipewire
await pipewire test -S "$run/pipewire-0"
start wireplumber wireplumber

display=wayland-kde
cp /usr/bin/kwin_wayland "$base/bin/kwin_wayland"
start kwin env KWIN_COMPOSE=O2 KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 \
    LD_PRELOAD="$shim" "$base/bin/kwin_wayland" --virtual --socket "$display" --width 1280 --height 720 \
    --no-lockscreen --no-global-shortcuts --no-kactivities
await kwin test -S "$run/$display"
await kwin has_owner org.kde.KWin
grep -q '^kwin_frames_shim: active' "$logs/kwin.log" || fail kwin "runs without the shim's frames"
export WAYLAND_DISPLAY="$display"

start permission-store /usr/libexec/xdg-permission-store
# KDE's portal backend is a Qt 5 program; it needs Qt 5's Wayland plugin.
start portal-kde env QT_QPA_PLATFORM=wayland /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
await permission-store has_owner org.freedesktop.impl.portal.PermissionStore
await portal-kde has_owner org.freedesktop.impl.portal.desktop.kde
start portal /usr/libexec/xdg-desktop-portal
await portal gdbus call --session -d org.freedesktop.portal.Desktop -o /org/freedesktop/portal/desktop \
    -m org.freedesktop.DBus.Properties.Get org.freedesktop.portal.ScreenCast version

# In the background, so that a signal to this script is handled at once;
# the explicit redirection keeps the caller's standard input.
set +e
setpriv --pdeathsig TERM -- "$@" <&0 &
cmd_pid=$!
wait "$cmd_pid"
status=$?
set -e
cmd_pid=""
# A service gone under the command explains more than the command can.
for i in "${!names[@]}"; do
    group_alive "${pids[i]}" || {
        echo "with-kde.sh: ${names[i]} ended while the command ran; its log:" >&2
        show_log "${names[i]}"
    }
done
exit "$status"
