#!/usr/bin/env bash
# Runs a command (the suite) with the sanitizers' run-time options: every
# report ends its process with exit code 99, which no test or program of
# ours uses, so a report in a test or in a program a test starts fails that
# test. Leaks are checked at each process's exit. A ThreadSanitizer build
# (make test-tsan) reads TSAN_OPTIONS alone, the same way, and writes its
# reports to files that are shown at the end: a report in a program whose
# exit status no test reads (the painter, say) fails the run all the same.
#   tests/sanitize/run.sh command args...
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:exitcode=99:detect_stack_use_after_return=1:strict_init_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=99${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
# ThreadSanitizer: only our code is instrumented. Qt, libdbus and the rest
# hand data between their threads under locks the sanitizer cannot see (Qt's
# on futexes), so their own memory accesses (the malloc, free and memcpy they
# call) are not checked; the locks they take still order our accesses.
tsan_reports="$(mktemp -d "${TMPDIR:-/tmp}/chromule-tsan.XXXXXXXX")"
trap 'rm -rf "$tsan_reports"' EXIT
export TSAN_OPTIONS="halt_on_error=1:exitcode=99:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$here/tsan.supp:print_suppressions=0:log_path=$tsan_reports/report:log_exe_name=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
status=0
"$@" || status=$?
for report in "$tsan_reports"/report.*; do
    [ -e "$report" ] || continue
    echo "ThreadSanitizer, in ${report##*/report.}:" >&2
    cat "$report" >&2
    [ "$status" -ne 0 ] || status=99
done
exit "$status"
