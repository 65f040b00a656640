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

session_script=with-wayland.sh
# shellcheck source=scripts/session.sh
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"
session_begin wlsession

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
    # It answers once the configuration is in place; checked all the same
    # (the state read whole: piped, gdbus could die of SIGPIPE once grep -q
    # has its match).
    state="$(display_config GetCurrentState)" || fail mutter "gave no display state"
    grep -qE "\[\(0, 0, $scale\.0, uint32 0, true" <<<"$state" ||
        fail display-config "did not apply scale $scale"
}

# Nothing from the caller's own session may leak in: neither its display nor
# its PipeWire or its bus.
unset DISPLAY QT_QPA_PLATFORM WAYLAND_DISPLAY WAYLAND_SOCKET PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR GDK_BACKEND
session_environment GNOME
export GTK_A11Y=none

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

session_bus
session_pipewire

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

session_run "$@"
exit "$status"
