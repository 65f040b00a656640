#!/usr/bin/env bash
# Starts the built program on the user's display, or says plainly why not.
set -euo pipefail

program="$1"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Chromule needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
    echo "Run 'make run' from a terminal inside your desktop session (X11, or GNOME or KDE on Wayland)." >&2
    exit 1
fi
exec "$program"
