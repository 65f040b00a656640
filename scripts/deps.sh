#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when
# any is missing. The one list of packages for every make target, and for
# the Debian 13 root of make test-debian13: `scripts/deps.sh --list` prints it.
set -euo pipefail

PACKAGES=(
    build-essential cmake pkg-config
    qt6-base-dev qt6-base-private-dev
    libxcb1-dev libxcb-randr0-dev libxcb-image0-dev libxcb-damage0-dev libxcb-res0-dev libxcb-xinput-dev libxcb-xtest0-dev
    # the Wayland backend: PipeWire's streams, the Wayland client library,
    # and Qt's Wayland plugin to draw the window through
    libpipewire-0.3-dev libspa-0.2-dev libwayland-dev qt6-wayland qt6-wayland-dev
    fonts-dejavu-core xdg-utils
    xvfb xauth xdotool xclip openbox x11-xserver-utils x11-utils imagemagick
    desktop-file-utils appstream dpkg-dev file groff-base
    strace
    # make format, make format-check
    clang-format
    # dbus-run-session: a session bus of its own for each test
    dbus-daemon
    # an X server inside a Wayland session; a second window manager
    weston xwayland fluxbox
    # compositing managers, to read under (tst_stillpointer), and the
    # Composite extension's client library, to tell when one has taken over
    xcompmgr picom libxcb-composite0-dev
    # scripts/with-wayland.sh and tests/wayland: a headless mutter session with
    # PipeWire and the screen-cast portal, wl-clipboard
    mutter pipewire pipewire-bin wireplumber
    xdg-desktop-portal xdg-desktop-portal-gnome gsettings-desktop-schemas
    wl-clipboard libglib2.0-bin
    # scripts/with-kde.sh and tests/kde: a headless KWin 5.27 session with
    # the title bar it draws on a Plasma desktop and KDE's screen-cast portal
    # (on Qt 5's Wayland plugin); the shim that gives its monitor streams
    # frames is built against Qt 5 and libkwin, the fake-input client from
    # plasma-wayland-protocols
    kwin-wayland kwin-style-breeze xdg-desktop-portal-kde qtwayland5
    qtbase5-dev plasma-wayland-protocols libwayland-bin
)

# Installed where the archive has them, left out where it has not.
# Qt's Wayland plugin's private headers (Debian 13 has them, Debian 12 not):
# the width of the shadow Qt 6.8's own title bar draws around the window.
OPTIONAL=(qt6-wayland-private-dev)

if [ "${1:-}" = "--list" ]; then
    printf '%s\n' "${PACKAGES[@]}" "${OPTIONAL[@]}"
    exit 0
fi

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}
# Whether the package lists apt has name a version of it to install.
available() {
    apt-cache policy "$1" 2>/dev/null | grep -q "Candidate: [^(]"
}

missing=()
for p in "${PACKAGES[@]}"; do
    installed "$p" || missing+=("$p")
done
for p in "${OPTIONAL[@]}"; do
    installed "$p" || ! available "$p" || missing+=("$p")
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
for p in "${OPTIONAL[@]}"; do
    if ! installed "$p" && available "$p" && [[ " ${missing[*]} " != *" $p "* ]]; then
        missing+=("$p")
    fi
done
"${APT[@]}" install -y -qq --no-install-recommends "${missing[@]}"
