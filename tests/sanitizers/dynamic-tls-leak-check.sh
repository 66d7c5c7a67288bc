#!/usr/bin/env bash
# Runs dynamic_tls_leak_check under the ASAN_OPTIONS the sanitizer run uses:
# an allocation referenced only from a module's dynamic thread-local storage
# is not a leak and must not crash the exit-time leak check, while a dropped
# allocation is still reported.
#   dynamic-tls-leak-check.sh <program> <module>
set -u
program="$1"
module="$2"
failed=0

output=$("$program" "$module" keep 2>&1)
status=$?
if [ "$status" -ne 0 ] || grep -q "LeakSanitizer" <<<"$output"; then
    echo "FAIL keep: status $status with ASAN_OPTIONS=${ASAN_OPTIONS:-}"
    echo "$output"
    failed=1
fi

output=$("$program" "$module" leak 2>&1)
status=$?
if [ "$status" -eq 0 ] || ! grep -q "ERROR: LeakSanitizer: detected memory leaks" <<<"$output" ||
    ! grep -q "Direct leak of 77 byte(s)" <<<"$output" || grep -q "Tracer caught" <<<"$output"; then
    echo "FAIL leak: the dropped 77 bytes were not reported (status $status)"
    echo "$output"
    failed=1
fi

[ "$failed" -eq 0 ] && echo "both runs as expected"
exit "$failed"
