#!/usr/bin/env bash
# Installs the Debian packages of the named groups, when any is missing, and
# says nothing when all are there. Each make target names the groups it needs.
#   scripts/deps.sh GROUP...           install what is missing
#   scripts/deps.sh [GROUP...] --list  print the groups' packages, one a line
# A group's optional packages are installed where the archive has them and
# left out where it has not; --list names them too.
# No group: every group, so that `scripts/deps.sh --list` is everything the
# whole suite needs (scripts/debian.sh makes the Debian roots with it).
#   build    configure and build the whole tree: the program, its tests and
#            benchmarks (CMake finds each of these); optional: the private
#            headers of Qt's Wayland plugin
#   run      what the built program loads beyond the libraries the build
#            pulls in: Qt's Wayland plugin, PipeWire's client configuration
#            and modules (without them no stream can be made), a font,
#            xdg-open for the link
#   package  the .deb: CPack's dpkg-shlibdeps and file
#   test     the suite's private X, Wayland and KDE sessions and the tools
#            its tests drive the program with
#   bench    the benchmarks' private X server and GNOME session
#   soak     the soak's private X server
#   format   make format, make format-check
# The group_* arrays are read by name, through a nameref.
# shellcheck disable=SC2034
set -euo pipefail

# scripts/with-xvfb.sh
X11_SESSION=(xvfb openbox)
# scripts/with-wayland.sh: a headless mutter with PipeWire and the
# screen-cast portal; gdbus drives it
WAYLAND_SESSION=(
    mutter pipewire pipewire-bin wireplumber
    xdg-desktop-portal xdg-desktop-portal-gnome gsettings-desktop-schemas libglib2.0-bin
)

group_build=(
    build-essential cmake pkg-config
    qt6-base-dev qt6-base-private-dev
    libxcb1-dev libxcb-randr0-dev libxcb-image0-dev libxcb-damage0-dev libxcb-xinput-dev
    # the Wayland backend: PipeWire's streams, the Wayland client library and
    # Qt's Wayland client module
    libpipewire-0.3-dev libspa-0.2-dev libwayland-dev qt6-wayland-dev
    # xdg-output's protocol file: the compositor's monitors as places
    wayland-protocols
    # whose CMake package names the plugins qt6-wayland installs, and fails
    # to configure without them
    qt6-wayland
    # the benchmarks (XTEST, X-Resource) and tst_stillpointer (Composite, to
    # tell when a compositing manager has taken over)
    libxcb-xtest0-dev libxcb-res0-dev libxcb-composite0-dev
    # dbus-run-session: every test but the unit ones runs under a session bus
    # of its own, and CMake finds it when it registers them
    dbus-daemon
)
# Qt's Wayland plugin's private headers (Debian 13 has them, Debian 12 not):
# the width of the shadow Qt 6.8's own title bar draws around the window.
optional_build=(qt6-wayland-private-dev)
group_run=(qt6-wayland pipewire-bin fonts-dejavu-core xdg-utils)
group_package=(dpkg-dev file)
group_test=(
    "${X11_SESSION[@]}" "${WAYLAND_SESSION[@]}"
    xauth xdotool xclip x11-xserver-utils x11-utils imagemagick
    # the installed data's checks (tests/install)
    desktop-file-utils appstream groff-base
    # tst_faults traces the program
    strace
    # an X server inside a Wayland session; a second window manager
    weston xwayland fluxbox
    # compositing managers, to read under (tst_stillpointer)
    xcompmgr picom
    # the Wayland tests' clipboard
    wl-clipboard
    # scripts/with-kde.sh and tests/kde: a headless KWin 5.27 session with
    # the title bar it draws on a Plasma desktop and KDE's screen-cast portal
    # (on Qt 5's Wayland plugin); the shim that gives its monitor streams
    # frames is built against Qt 5 and libkwin, the fake-input client from
    # plasma-wayland-protocols
    kwin-wayland kwin-style-breeze xdg-desktop-portal-kde qtwayland5
    qtbase5-dev plasma-wayland-protocols libwayland-bin
)
group_bench=("${X11_SESSION[@]}" "${WAYLAND_SESSION[@]}")
group_soak=("${X11_SESSION[@]}")
group_format=(clang-format)
ALL_GROUPS=(build run package test bench soak format)

list=0
groups=()
for arg in "$@"; do
    case "$arg" in
    --list) list=1 ;;
    *)
        if ! declare -p "group_$arg" >/dev/null 2>&1; then
            echo "$0: no group '$arg' (groups: ${ALL_GROUPS[*]})" >&2
            exit 2
        fi
        groups+=("$arg")
        ;;
    esac
done
[ ${#groups[@]} -gt 0 ] || groups=("${ALL_GROUPS[@]}")

packages=()
optional=()
declare -A seen=()
for g in "${groups[@]}"; do
    for kind in group optional; do
        declare -n members="${kind}_$g"
        [ -v members ] || { unset -n members; continue; }
        for p in "${members[@]}"; do
            if [ -z "${seen[$p]:-}" ]; then
                seen[$p]=1
                if [ $kind = group ]; then packages+=("$p"); else optional+=("$p"); fi
            fi
        done
        unset -n members
    done
done

if [ $list -eq 1 ]; then
    printf '%s\n' "${packages[@]}" "${optional[@]}"
    exit 0
fi

# One query for them all: dpkg reads its whole database at each call.
declare -A installed=()
while read -r name status; do
    [ "$status" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" "${optional[@]}" 2>/dev/null || true)
# Whether the package lists apt has name a version of it to install. The
# answer is read whole before it is searched: grep -q, fed through a pipe,
# stops at the first match, and apt-cache, still writing, dies of SIGPIPE,
# which pipefail turns into "not available".
available() {
    local policy
    policy=$(apt-cache policy "$1" 2>/dev/null) || return 1
    grep -q "Candidate: [^(]" <<<"$policy"
}
missing=()
for p in "${packages[@]}"; do
    [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
for p in "${optional[@]}"; do
    [ -n "${installed[$p]:-}" ] || ! available "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    SUDO=()
elif command -v sudo >/dev/null; then
    SUDO=(sudo)
else
    echo "These packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# Another apt may be running (an unattended upgrade, a second build): wait
# for its lock instead of failing at once.
APT=("${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=300)
"${APT[@]}" update -qq
# The lists were perhaps empty before (a fresh machine): ask again.
for p in "${optional[@]}"; do
    if [ -z "${installed[$p]:-}" ] && available "$p" && [[ " ${missing[*]} " != *" $p "* ]]; then
        missing+=("$p")
    fi
done
"${APT[@]}" install -y -qq --no-install-recommends "${missing[@]}"
