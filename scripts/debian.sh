#!/usr/bin/env bash
# Runs a command in this source tree inside a Debian root filesystem, as
# root: Debian 13 "trixie" (make test-debian13: `make test` there) or Debian
# unstable "sid" (make test-debiansid), the oldest and the newest Qt and GNOME
# that the suite runs on besides the host's.
#   scripts/debian.sh 13|sid [command args...]    (no command: a shell)
# The root is made on demand with mmdebstrap from the Debian archive the
# host's apt uses, with every group of packages of scripts/deps.sh (its
# --list, all that the suite needs) and make, and kept in
# $CHROMULE_DEBIAN13_ROOT or $CHROMULE_DEBIANSID_ROOT (default
# $XDG_CACHE_HOME/chromule/debian13 or .../debiansid); it is made anew when
# that list changes, and unstable's also when it is a week old, since its
# archive moves on. It is entered in a mount namespace of
# its own, so its mounts vanish with its last process and nothing is left
# mounted on the host. The source tree appears at /src inside, read-write (the
# build directory the command names is written there); /tmp inside is empty
# at every entry.
# env: CHROMULE_DEBIAN13_ROOT, CHROMULE_DEBIANSID_ROOT  where each root is kept
#      CHROMULE_DEBIAN_MIRROR  the Debian archive (default: the host's, or
#                              deb.debian.org on a host that is not Debian)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

release=${1:-}
case "$release" in
13) suite=trixie root=${CHROMULE_DEBIAN13_ROOT:-} max_age_days= ;;
sid) suite=sid root=${CHROMULE_DEBIANSID_ROOT:-} max_age_days=7 ;;
*)
    echo "usage: $0 13|sid [command args...]" >&2
    exit 2
    ;;
esac
shift
root=${root:-${XDG_CACHE_HOME:-$HOME/.cache}/chromule/debian$release}

if [ "$(id -u)" -ne 0 ]; then
    echo "$0: the Debian $release root needs root (mmdebstrap, mount, chroot): run it as root, e.g. sudo make test-debian$release" >&2
    exit 1
fi

# What the root was made with, inside it: a different list makes it anew.
stamp=var/lib/chromule-root/packages
wanted="$(
    echo "suite $suite"
    { scripts/deps.sh --list; echo make; } | sort -u
)"

# Anything mounted under a root folder on the host's side (another tool's
# bind of /dev, say) would be deleted through by rm -rf: refuse instead.
refuse_if_mounted() {
    local dir
    dir=$(realpath -m "$1")
    if awk -v d="$dir" '$5 == d || index($5, d "/") == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
        echo "$0: something is mounted under $dir; unmount it first" >&2
        exit 1
    fi
}

# The archive of the host's own Debian release, as apt itself reads its
# sources (either format, no package lists needed): the one that serves the
# host's codename itself, not its -security or -updates suites. A host that
# is not Debian (Ubuntu) has no Debian archive of its own.
# A process still running inside the old root (another run, or a daemon a
# run left behind) would lose its files under it: refuse, and name them.
refuse_if_in_use() {
    local dir pids=() p
    dir=$(realpath -m "$1")
    for p in /proc/[0-9]*; do
        case "$(readlink "$p/root" 2>/dev/null)" in
        "$dir" | "$dir/"* | "$dir (deleted)") pids+=("${p#/proc/}") ;;
        esac
    done
    if [ ${#pids[@]} -gt 0 ]; then
        echo "$0: processes still run inside $dir (pids ${pids[*]}); end them first" >&2
        exit 1
    fi
}

host_mirror() {
    local release id codename
    # shellcheck disable=SC1091
    release=$(. /etc/os-release 2>/dev/null && echo "${ID:-} ${VERSION_CODENAME:-}") || true
    read -r id codename <<<"$release"
    if [ "$id" != debian ] || [ -z "$codename" ]; then
        echo http://deb.debian.org/debian
        return
    fi
    apt-get indextargets --no-release-info --format '$(RELEASE) $(REPO_URI)' 'Created-By: Packages' 2>/dev/null |
        awk -v suite="$codename" '!found && $1 == suite { sub("/$", "", $2); print $2; found = 1 }'
}

make_root() {
    local mirror new packages
    mirror=${CHROMULE_DEBIAN_MIRROR:-$(host_mirror)}
    if [ -z "$mirror" ]; then
        echo "$0: no Debian archive for this release in the host's apt sources: set CHROMULE_DEBIAN_MIRROR" >&2
        exit 1
    fi
    if ! command -v mmdebstrap >/dev/null; then
        echo "Installing mmdebstrap"
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends mmdebstrap
    fi
    # Made beside the old one and swapped in only when whole, so that an
    # interrupted run never leaves a root that looks ready.
    new="$root.new"
    refuse_if_mounted "$new"
    rm -rf "$new"
    mkdir -p "$(dirname "$root")"
    packages=$(echo "$wanted" | sed 1d | paste -sd,)
    echo "Making the Debian $suite root in $root from $mirror (several minutes, about 2 GB)"
    # A snapshot archive's Release files may be past their date; the
    # AppStream catalogue (DEP-11) is not needed and only costs time.
    mmdebstrap --variant=apt --include="$packages" \
        --aptopt='Acquire::Check-Valid-Until "false"' \
        --aptopt='Acquire::IndexTargets::deb::DEP-11 { DefaultEnabled "false"; }' \
        "$suite" "$new" "deb $mirror $suite main"
    # After mmdebstrap, whose last stage empties the machine's id (the
    # session bus wants one).
    tr -d - </proc/sys/kernel/random/uuid >"$new/etc/machine-id"
    mkdir -p "$new/$(dirname "$stamp")"
    echo "$wanted" >"$new/$stamp"
    refuse_if_mounted "$root"
    refuse_if_in_use "$root"
    rm -rf "$root"
    mv "$new" "$root"
}

anew=
if [ ! -f "$root/$stamp" ]; then
    anew=yes
elif [ "$(cat "$root/$stamp")" != "$wanted" ]; then
    echo "The package list changed since the Debian $suite root was made: making it anew"
    anew=yes
elif [ -n "$max_age_days" ] && [ -n "$(find "$root/$stamp" -mtime +"$max_age_days")" ]; then
    echo "The Debian $suite root is more than $max_age_days days old: making it anew"
    anew=yes
fi
if [ -n "$anew" ]; then
    [ -d "$root" ] && refuse_if_in_use "$root"
    make_root
fi

[ $# -gt 0 ] || set -- /bin/bash
# JOBS is the one setting of the caller's environment that reaches the
# command (the make front door takes it); everything else starts clean.
exec unshare --mount --propagation private -- /bin/bash -c '
    set -e
    root=$1 src=$2 jobs=$3
    shift 3
    mount --rbind /dev "$root/dev"
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    mkdir -p "$root/src"
    mount --bind "$src" "$root/src"
    exec chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin ${jobs:+JOBS=$jobs} \
        /bin/sh -c "cd /src && exec \"\$@\"" sh "$@"
' "debian$release" "$root" "$src" "${JOBS:-}" "$@"
