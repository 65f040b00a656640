# shellcheck shell=bash
# What scripts/with-wayland.sh and scripts/with-kde.sh share, sourced by both:
# a private base directory for the session (runtime, logs and XDG
# directories), its services started each in a process group of its own and
# awaited, a session bus that activates nothing, PipeWire, the command run
# inside, and the end of everything the session started, whoever its parent
# is by then. The sourcing script sets $session_script (its name in
# messages) and calls, in order:
#   session_begin PREFIX [DIR...]  the base directory (DIRs made below it too)
#   session_environment DESKTOP    the session's variables for what starts next
#   session_bus, session_pipewire  the bus, PipeWire with WirePlumber
#   start NAME COMMAND..., await NAME CHECK...  its own services
#   session_run COMMAND...         the command; its status in $status
# What the command leaves behind ends first, while the services it talks to
# are still there; then the services, last started first.
# env: KEEP_SESSION_LOGS=DIR  the services' logs are copied to DIR/logs.PID
#      at the end, for a run that failed to be read after.

names=()
pids=()
cmd_pid=""

session_begin() {
    local prefix="$1" dir
    shift
    # Kept short: the bus and Wayland sockets live below it, and a socket's
    # path may not pass 107 bytes.
    base="$(mktemp -d "${TMPDIR:-/tmp}/$prefix.XXXXXXXX")"
    run="$base/run"
    logs="$base/logs"
    mkdir -m 0700 "$run"
    mkdir "$logs" "$base/data" "$base/state" "$base/config" "$base/cache" "$base/bus-services"
    for dir in "$@"; do
        mkdir "$base/$dir"
    done
    trap stop_all EXIT
    trap 'on_signal 129' HUP
    trap 'on_signal 130' INT
    trap 'on_signal 143' TERM
}

# Every process that inherited the session's runtime directory, whoever its
# parent is now (a daemonised wl-copy, a service's helper, what the command
# left behind, the services themselves).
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
# there to say goodbye to; then the services, last started first, each with
# its process group; then whatever is still there.
stop_all() {
    local pid group i stat
    trap '' HUP INT TERM
    for pid in $(session_pids); do
        # The error redirected first: a process gone since it was listed
        # leaves no file, and the shell would say so before the read ran.
        { read -r stat <"/proc/$pid/stat"; } 2>/dev/null || continue
        # After the command's name: state, parent, process group.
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
    [ -z "${KEEP_SESSION_LOGS:-}" ] || cp -r "$base/logs" "$KEEP_SESSION_LOGS/logs.$$" 2>/dev/null || true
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

show_log() {
    echo "--- $logs/$1.log" >&2
    cat "$logs/$1.log" >&2 2>/dev/null || true
}

fail() {
    # shellcheck disable=SC2154 # set by the sourcing script
    echo "$session_script: $1 $2 (scripts/deps.sh installs what the session needs); its log:" >&2
    show_log "$1"
    exit 125
}

# Starts a service in a process group of its own (job control on for that
# one job) that ends with this script even when the script is killed
# outright.
start() {
    local name="$1"
    shift
    set -m
    setpriv --pdeathsig TERM -- "$@" </dev/null >"$logs/$name.log" 2>&1 &
    pids+=("$!")
    set +m
    names+=("$name")
}

# Waits until the command after the service's name succeeds, failing when
# the service ends first or has not succeeded within 30 s.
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

# The answer is read whole, not piped into grep -q: under pipefail a writer
# that outlives grep's first match dies of SIGPIPE and turns a yes into a no.
has_owner() {
    local answer
    answer="$(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
        -m org.freedesktop.DBus.NameHasOwner "$1")" || return 1
    [[ "$answer" == *true* ]]
}

property() {
    gdbus call --session -d "$1" -o "$2" -m org.freedesktop.DBus.Properties.Get "$3" "$4"
}

# The session's own runtime and XDG directories, bus and logs, for every
# service started after and for the command.
session_environment() {
    export XDG_RUNTIME_DIR="$run"
    export XDG_DATA_HOME="$base/data" XDG_STATE_HOME="$base/state" XDG_CONFIG_HOME="$base/config"
    export XDG_CACHE_HOME="$base/cache"
    export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP="$1" NO_AT_BRIDGE=1
    export WAYLAND_SESSION_LOGS="$logs"
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus"
}

# The session configuration less the standard service directories: the bus
# activates nothing, so what is not started here is absent.
session_bus() {
    cat >"$base/bus.conf" <<EOC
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
EOC
    # In the foreground (--nofork): a daemon that forks leaves its process group.
    start dbus dbus-daemon --nofork --nopidfile --config-file="$base/bus.conf"
    await dbus gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.GetId
}

session_pipewire() {
    start pipewire pipewire
    await pipewire test -S "$run/pipewire-0"
    start wireplumber wireplumber
}

# In the background, so that a signal to this script is handled at once;
# the explicit redirection keeps the caller's standard input. It too ends
# when this script is killed outright. Its exit status in $status.
session_run() {
    set +e
    setpriv --pdeathsig TERM -- "$@" <&0 &
    cmd_pid=$!
    wait "$cmd_pid"
    # shellcheck disable=SC2034 # the sourcing script's exit status
    status=$?
    set -e
    cmd_pid=""
}
