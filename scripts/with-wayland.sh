#!/usr/bin/env bash
# Runs a command inside a private, headless GNOME-like Wayland session and
# ends all of that session afterwards:
#   scripts/with-wayland.sh [--monitor WxH]... [--scale N] [--logical] [--no-portal] [--] command args...
# The session: a session bus of its own, PipeWire with WirePlumber, mutter on
# virtual monitors (one of 1280x720 unless --monitor says otherwise; given
# more than once, one monitor each, side by side from the left, the first the
# primary) and, unless --no-portal, the screen-cast portal (the permission
# store, the GNOME backend, xdg-desktop-portal). --scale N gives the first
# monitor the integer scale N (for this session, through mutter's
# DisplayConfig, in place before the command starts). --logical lays the
# desktop out in scaled (logical) pixels, as GNOME's fractional scaling does
# (mutter's experimental scale-monitor-framebuffer): a 1920x1080 monitor at
# scale 2 is then 960x540 of the desktop and the next begins at x 960;
# without it each monitor is as wide as its pixels (GNOME 43's default). The bus activates nothing: what is not
# started here is absent, so with --no-portal there is no portal at all.
# Every runtime and XDG data, state, config and cache directory is a fresh
# one in a private temporary directory, removed at the end, so the permission
# store and any token file never touch the user's own.
# GSettings read a key file of the session's own (GSETTINGS_BACKEND=keyfile),
# windows open without mutter's animations, and keys do not repeat: a test
# sends a key's press and release as two calls, and on a loaded machine the
# release may come after the repeat delay, when the client would take one
# key for many (a Tab past the field, a letter that holds and releases).
# The command gets WAYLAND_DISPLAY, XDG_SESSION_TYPE, XDG_CURRENT_DESKTOP,
# DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, the XDG_* directories,
# NO_AT_BRIDGE, GSETTINGS_BACKEND and WAYLAND_SESSION_LOGS (the folder of
# the services' logs); DISPLAY and QT_QPA_PLATFORM are unset. Its exit status is passed on; when
# the session itself cannot start, this prints which piece failed with its
# log and exits 125.
set -euo pipefail

usage() {
    echo "usage: $0 [--monitor WxH]... [--scale N] [--logical] [--no-portal] [--] command args..." >&2
    exit 2
}

monitors=()
scale=1
logical=0
portal=1
while [ $# -gt 0 ]; do
    case "$1" in
    --monitor)
        [ $# -ge 2 ] || usage
        [[ "$2" =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]] || usage
        monitors+=("$2")
        shift 2
        ;;
    --scale)
        if [ $# -lt 2 ] || ! [[ "$2" =~ ^[1-9]$ ]]; then
            usage
        fi
        scale="$2"
        shift 2
        ;;
    --logical)
        logical=1
        shift
        ;;
    --no-portal)
        portal=0
        shift
        ;;
    --)
        shift
        break
        ;;
    -*) usage ;;
    *) break ;;
    esac
done
[ $# -gt 0 ] || usage
[ ${#monitors[@]} -gt 0 ] || monitors=(1280x720)

# Kept short: the bus and Wayland sockets live below it, and a socket's path
# may not pass 107 bytes.
base="$(mktemp -d "${TMPDIR:-/tmp}/wlsession.XXXXXXXX")"
run="$base/run"
logs="$base/logs"
mkdir -m 0700 "$run"
mkdir "$logs" "$base/data" "$base/state" "$base/config" "$base/cache" "$base/bus-services"

names=()
pids=()
cmd_pid=""

# Processes of this session, whoever their parent is now: every process
# started inside inherited XDG_RUNTIME_DIR=$run (a daemonised wl-copy, a
# service the command left behind, the services themselves).
session_pids() {
    local file
    for file in $(env -u XDG_RUNTIME_DIR grep -lzxF "XDG_RUNTIME_DIR=$run" /proc/[0-9]*/environ 2>/dev/null); do
        file="${file#/proc/}"
        file="${file%/environ}"
        [ "$file" = "$$" ] || echo "$file"
    done
}

# What the command left behind first, while the services it talks to are
# there to say goodbye to; then the services, each a process group with
# whatever it started; then anything still left.
stop_all() {
    local pid stat group i
    trap '' HUP INT TERM
    for pid in $(session_pids); do
        read -r stat <"/proc/$pid/stat" 2>/dev/null || continue
        # After the command's name: state, parent, process group.
        read -r _ _ group _ <<<"${stat##*) }"
        [[ " ${pids[*]} " == *" $group "* ]] || kill -TERM "$pid" 2>/dev/null || true
    done
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -TERM -- "-${pids[i]}" 2>/dev/null || true
    done
    for _ in $(seq 250); do
        local alive=0
        for i in "${!pids[@]}"; do
            kill -0 -- "-${pids[i]}" 2>/dev/null && alive=1
        done
        [ "$alive" -eq 0 ] && break
        sleep 0.02
    done
    for i in "${!pids[@]}"; do
        kill -KILL -- "-${pids[i]}" 2>/dev/null || true
    done
    # shellcheck disable=SC2046 # one pid a word
    kill -KILL $(session_pids) 2>/dev/null || true
    rm -rf "$base"
}

# The command first, so that it ends while the session it talks to is still
# there.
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

fail() {
    local name="$1" why="$2"
    echo "with-wayland.sh: $name $why (scripts/deps.sh installs what the session needs); its log:" >&2
    cat "$logs/$name.log" >&2 2>/dev/null || true
    exit 125
}

# Starts a service in a process group of its own (job control on for that one
# job) that ends with this script even when the script is killed outright.
start() {
    local name="$1"
    shift
    set -m
    setpriv --pdeathsig TERM -- "$@" </dev/null >"$logs/$name.log" 2>&1 &
    pids+=("$!")
    set +m
    names+=("$name")
}

# Waits until the command after the service's name answers, failing when the
# service ends first or does not answer within 30 s.
await() {
    local name="$1" pid=""
    shift
    local i
    for i in "${!names[@]}"; do
        [ "${names[i]}" = "$name" ] && pid="${pids[i]}"
    done
    for _ in $(seq 1500); do
        "$@" >/dev/null 2>&1 && return 0
        kill -0 "$pid" 2>/dev/null || fail "$name" "ended before it answered"
        sleep 0.02
    done
    fail "$name" "did not answer within 30 s"
}

has_owner() {
    gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
        -m org.freedesktop.DBus.NameHasOwner "$1" | grep -q true
}

property() {
    gdbus call --session -d "$1" -o "$2" -m org.freedesktop.DBus.Properties.Get "$3" "$4"
}

display_config() {
    gdbus call --session -d org.gnome.Mutter.DisplayConfig -o /org/gnome/Mutter/DisplayConfig \
        -m "org.gnome.Mutter.DisplayConfig.$1" "${@:2}"
}

# The first monitor at $scale, the others at 1, side by side as before, for
# this session only (method 1: no dialog asks to keep it). Each virtual
# monitor has one mode, named in the current state after its connector.
apply_scale() {
    local state serial connectors=() modes=() config="" x=0 i w scaled_w
    state="$(display_config GetCurrentState)" || fail mutter "gave no display state"
    serial="$(sed -E 's/^\(uint32 ([0-9]+),.*/\1/' <<<"$state")"
    while read -r connector mode; do
        connectors+=("$connector")
        modes+=("$mode")
    done < <(grep -oE "\(\('[^']+', '[^']*', '[^']*', '[^']*'\), \[\('[^']+'" <<<"$state" |
        sed -E "s/^\(\('([^']+)'.*\[\('([^']+)'$/\1 \2/")
    [ ${#connectors[@]} -eq ${#monitors[@]} ] || fail mutter "has ${#connectors[@]} monitors, not ${#monitors[@]}"
    for i in "${!connectors[@]}"; do
        w="${monitors[i]%x*}"
        local s=1 primary=false
        [ "$i" -gt 0 ] || { s="$scale"; primary=true; }
        scaled_w="$w"
        if [ "$logical" -eq 1 ]; then
            [ $((w % s)) -eq 0 ] || { echo "with-wayland.sh: $w is not a multiple of scale $s" >&2; exit 2; }
            scaled_w=$((w / s))
        fi
        config+="${config:+, }($x, 0, $s.0, uint32 0, $primary, [('${connectors[i]}', '${modes[i]}', @a{sv} {})])"
        x=$((x + scaled_w))
    done
    # Where mutter lets the layout be chosen (mutter 48 starts in the logical
    # one even without the experimental feature), it is said outright.
    local properties="@a{sv} {}"
    if grep -q "'supports-changing-layout-mode': <true>" <<<"$state"; then
        properties="{'layout-mode': <uint32 $((logical == 1 ? 1 : 2))>}"
    fi
    display_config ApplyMonitorsConfig "$serial" 1 "[$config]" "$properties" >"$logs/display-config.log" 2>&1 ||
        fail display-config "refused scale $scale"
    # It answers once the configuration is in place; checked all the same.
    display_config GetCurrentState | grep -qE "\[\(0, 0, $scale\.0, uint32 0, true" ||
        fail display-config "did not apply scale $scale"
}

# Nothing from the caller's own session may leak in: neither its display nor
# its PipeWire or its bus.
unset DISPLAY QT_QPA_PLATFORM WAYLAND_DISPLAY WAYLAND_SOCKET PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR GDK_BACKEND
export XDG_RUNTIME_DIR="$run"
export XDG_DATA_HOME="$base/data" XDG_STATE_HOME="$base/state" XDG_CONFIG_HOME="$base/config" XDG_CACHE_HOME="$base/cache"
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME NO_AT_BRIDGE=1 GTK_A11Y=none
export WAYLAND_SESSION_LOGS="$logs"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus"

# The user's dconf neither reaches the session nor is written by it.
export GSETTINGS_BACKEND=keyfile
mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings"
cat >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile" <<EOF
[org/gnome/desktop/interface]
enable-animations=false
[org/gnome/desktop/peripherals/keyboard]
repeat=false
EOF
if [ "$logical" -eq 1 ]; then
    cat >>"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile" <<EOF
[org/gnome/mutter]
experimental-features=['scale-monitor-framebuffer']
EOF
fi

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
# In the foreground (--nofork): a daemon that forks leaves this process group.
start dbus dbus-daemon --nofork --nopidfile --config-file="$base/bus.conf"
await dbus gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.GetId

start pipewire pipewire
await pipewire test -S "$run/pipewire-0"
start wireplumber wireplumber

display=wayland-0
# Windows would open with a 250 ms zoom, during which neither their pixels
# nor the pointer's position on them are what they will be.
start mutter env MUTTER_DEBUG_DISABLE_ANIMATIONS=1 mutter --headless --wayland --no-x11 --wayland-display="$display" $(printf -- ' --virtual-monitor %s' "${monitors[@]}")
await mutter property org.gnome.Mutter.ScreenCast /org/gnome/Mutter/ScreenCast org.gnome.Mutter.ScreenCast Version
await mutter test -S "$run/$display"
export WAYLAND_DISPLAY="$display"
[ "$scale" -eq 1 ] || apply_scale

if [ "$portal" -eq 1 ]; then
    start permission-store /usr/libexec/xdg-permission-store
    start portal-gnome env GDK_BACKEND=wayland /usr/libexec/xdg-desktop-portal-gnome
    await permission-store has_owner org.freedesktop.impl.portal.PermissionStore
    await portal-gnome has_owner org.freedesktop.impl.portal.desktop.gnome
    start portal /usr/libexec/xdg-desktop-portal
    await portal property org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
        org.freedesktop.portal.ScreenCast version
fi
unset GTK_A11Y

# In the background, so that a signal to this script is handled at once;
# the explicit redirection keeps the caller's standard input. It too ends
# when this script is killed outright.
set +e
setpriv --pdeathsig TERM -- "$@" <&0 &
cmd_pid=$!
wait "$cmd_pid"
status=$?
set -e
cmd_pid=""
exit "$status"
