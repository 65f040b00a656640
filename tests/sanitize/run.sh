#!/usr/bin/env bash
# Runs a command (the suite) with the sanitizers' run-time options: every
# report ends its process with exit code 99, which no test or program of
# ours uses, so a report in a test or in a program a test starts fails that
# test. Leaks are checked at each process's exit.
#   tests/sanitize/run.sh command args...
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:exitcode=99:detect_stack_use_after_return=1:strict_init_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=99${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
exec "$@"
