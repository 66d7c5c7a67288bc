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
        # Leak checking stays on; tests/sanitizers/lsan.supp names the leaks
        # of JUCE's LV2 hosting, the only ones suppressed.
        # intercept_tls_get_addr=0: this runtime guesses where a module's
        # dynamic TLS block starts from a header it expects 16 bytes before
        # it. When a block merely happens to start 16 bytes past a page
        # boundary it reads garbage (seen: a range from 0x10ce, 4 GiB long),
        # and the exit-time leak check then crashes scanning it ("Tracer
        # caught signal 11"). Without the interception the blocks are still
        # scanned: the leak check counts what the dynamic linker allocates
        # as reachable and follows the pointers in it.
        export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:intercept_tls_get_addr=0"
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/sanitizers/ubsan.supp"
        export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp"
        selection=()
        targets=()
        ;;
    tsan)
        option=QUORVAL_TSAN
        export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizers/tsan.supp"
        # The programs where the threads meet; only they (and what they run)
        # are built, which saves a cold run the rest of the tree.
        programs=(quorval_engine_tests quorval_engine_device_tests quorval_engine_tune_tests
                  quorval_engine_isolation_tests quorval_engine_helper_tests bridge_server_tests
                  hardening_bridge_tests hardening_host_tests hardening_isolation_tests host_window_tests
                  host_system_tests host_lifecycle_tests host_idle_tests)
        targets=("${programs[@]}")
        selection=(-L "^($(IFS='|'; echo "${programs[*]}"))\$")
        ;;
    *)
        echo "usage: sanitizer-tests.sh asan|tsan [ctest args...]" >&2
        exit 2
        ;;
esac

build="$root/build/$kind"
start=$(date +%s)
# Benchmarks are never run here: not built.
QUORVAL_CMAKE_ARGS="-D$option=ON -DQUORVAL_BUILD_BENCH=OFF" "$root/scripts/build.sh" Debug "$build" "${targets[@]}"
echo "$kind build finished in $(( $(date +%s) - start )) s"

cd "$build"
start=$(date +%s)
status=0
if [ "$kind" = asan ]; then
    # The LV2 programs run apart, without the leak check: real plug-ins and
    # their UIs (and the toolkits and font libraries those load) keep what
    # they allocate until the process ends, in libraries no suppression can
    # name reliably. Every other sanitizer check stays on for them.
    xvfb-run -a -s "-screen 0 1600x1200x24 -noreset" "$root/scripts/xvfb-session.sh" \
        ctest --output-on-failure -j2 -LE '^quorval_lv2(_ui)?_tests$' "$@" || status=$?
    ASAN_OPTIONS="${ASAN_OPTIONS/detect_leaks=1/detect_leaks=0}" \
        xvfb-run -a -s "-screen 0 1600x1200x24 -noreset" "$root/scripts/xvfb-session.sh" \
        ctest --output-on-failure -j2 -L '^quorval_lv2(_ui)?_tests$' "$@" || status=$?
else
    xvfb-run -a -s "-screen 0 1600x1200x24 -noreset" "$root/scripts/xvfb-session.sh" \
        ctest --output-on-failure -j2 "${selection[@]}" "$@" || status=$?
fi
echo "$kind tests finished in $(( $(date +%s) - start )) s"
# JUCE forks /usr/bin/gsettings whenever it creates a window; under ASan the
# forked child can hang in the runtime's allocator before its exec (seen once
# in three runs; the test itself passes). Nothing of this build may outlive
# the run.
pkill -KILL -f "^$build/" 2>/dev/null || true
exit $status
