#!/usr/bin/env bash
# Builds the tree with a sanitizer in its own folder and runs tests under it.
#   sanitizer-tests.sh asan [ctest args...]   AddressSanitizer + UndefinedBehaviorSanitizer,
#                                             every test (build/asan)
#   sanitizer-tests.sh tsan [ctest args...]   ThreadSanitizer, the programs where the
#                                             bridge, message and audio threads meet (build/tsan)
# A sanitizer report stops the program that made it (the test process or the
# host it started) and fails the test; ctest's exit status says so.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-}"
shift || true

"$root/scripts/install-deps.sh"

case "$kind" in
    asan)
        option=QUORVAL_ASAN_UBSAN
        # Leak checking stays on (no suppressions needed so far).
        export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/sanitizers/ubsan.supp"
        selection=()
        ;;
    tsan)
        option=QUORVAL_TSAN
        export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizers/tsan.supp"
        selection=(-L '^(quorval_engine_.*|bridge_server_tests|hardening_.*|host_window_tests|host_system_tests|host_lifecycle_tests|host_idle_tests)$')
        ;;
    *)
        echo "usage: sanitizer-tests.sh asan|tsan [ctest args...]" >&2
        exit 2
        ;;
esac

build="$root/build/$kind"
start=$(date +%s)
QUORVAL_CMAKE_ARGS="-D$option=ON" "$root/scripts/build.sh" Debug "$build"
echo "$kind build finished in $(( $(date +%s) - start )) s"

cd "$build"
start=$(date +%s)
status=0
xvfb-run -a -s "-screen 0 1600x1200x24 -noreset" "$root/scripts/xvfb-session.sh" \
    ctest --output-on-failure -j2 "${selection[@]}" "$@" || status=$?
echo "$kind tests finished in $(( $(date +%s) - start )) s"
# JUCE forks /usr/bin/gsettings whenever it creates a window; under ASan the
# forked child can hang in the runtime's allocator before its exec (seen once
# in three runs; the test itself passes). Nothing of this build may outlive
# the run.
pkill -KILL -f "^$build/" 2>/dev/null || true
exit $status
