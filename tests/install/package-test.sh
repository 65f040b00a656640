#!/usr/bin/env bash
# Installs the .deb with dpkg, checks what it put where, starts the installed
# program from its menu entry's Exec line on a private X server, checks that
# it reads a pixel, and removes the package again, whatever happened.
#   package-test.sh DEB BUILT_PROGRAM WITH_XVFB
set -euo pipefail

deb="$1"
built="$2"
with_xvfb="$3"
here="$(cd "$(dirname "$0")" && pwd)"
app_id=org.chromule.chromule

fail() {
    echo "tst_package: $*" >&2
    exit 1
}

# Installing a package needs root; CI runs as root. Elsewhere sudo must work
# without a password prompt, which no test can answer.
if [ "$(id -u)" -eq 0 ]; then
    SUDO=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    SUDO=(sudo -n)
else
    fail "installing the package needs root or password-less sudo; run as root or 'sudo -v' first"
fi

[ -f "$deb" ] || fail "$deb is missing: run 'make package' (make test builds it)"
[ "$deb" -nt "$built" ] || fail "$deb is older than $built: run 'make package' again"

# Removing the package at the end must not take away someone's own install.
if [[ "$(dpkg-query -W -f='${Status}' chromule 2>/dev/null || true)" == *"ok installed"* ]]; then
    fail "a chromule package is installed already; remove it first (dpkg -r chromule)"
fi

depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libc6 libqt6widgets6 libqt6gui6 libxcb1 libqt6dbus6 libpipewire-0.3-0 qt6-wayland; do
    [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

installed=0
remove() {
    status=$?
    if [ "$installed" -eq 1 ]; then
        if ! "${SUDO[@]}" dpkg -r chromule >/dev/null; then
            echo "tst_package: could not remove the package" >&2
            status=1
        elif [ -e /usr/bin/chromule ]; then
            echo "tst_package: /usr/bin/chromule is still there after dpkg -r" >&2
            status=1
        fi
    fi
    exit $status
}
trap remove EXIT

"${SUDO[@]}" dpkg -i "$deb" >/dev/null
installed=1

for f in /usr/bin/chromule \
    /usr/share/applications/$app_id.desktop \
    /usr/share/metainfo/$app_id.metainfo.xml \
    /usr/share/man/man1/chromule.1.gz \
    /usr/share/icons/hicolor/scalable/apps/$app_id.svg \
    /usr/share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256}/apps/$app_id.png; do
    [ -f "$f" ] || fail "the package did not install $f"
done
desktop-file-validate /usr/share/applications/$app_id.desktop

# As a menu would: the Exec line, field codes dropped, on the system's PATH.
exec_line="$(sed -n '/^Exec=/{s///p;q}' /usr/share/applications/$app_id.desktop)"
exec_line="$(sed 's/ *%[fFuUdDnNickvm]//g' <<<"$exec_line")"
[ -n "$exec_line" ] || fail "the desktop entry has no Exec line"
# In a session of its own, bus included, as a desktop's: with no bus, Qt
# would auto-launch one that writes to $HOME and outlives the test.
PATH=/usr/bin:/bin dbus-run-session -- "$with_xvfb" "$here/read-pixel.sh" "$exec_line"
