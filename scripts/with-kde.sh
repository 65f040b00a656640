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

session_script=with-kde.sh
# shellcheck source=scripts/session.sh
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"
session_begin kdesession bin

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
session_environment KDE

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

session_bus
session_pipewire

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

session_run "$@"
# A service gone under the command explains more than the command can.
for i in "${!names[@]}"; do
    group_alive "${pids[i]}" || {
        echo "with-kde.sh: ${names[i]} ended while the command ran; its log:" >&2
        show_log "${names[i]}"
    }
done
exit "$status"
