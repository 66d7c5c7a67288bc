#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer, only juce_core) and runs each for a bounded time.
#   fuzz.sh [seconds per target, default 60] [target ...]
# QUORVAL_FUZZ_RUNS=N makes each target stop after N executions instead (the
# seconds then only bound a run that is slower than expected).
# Targets: request_judge pcm_block state_text dispatcher stream_session (default: all).
# Each run starts from the committed corpus in tests/fuzz/corpus/<target> and
# keeps what it learns in <build>/corpus/<target>. A finding is written to
# <build>/findings/; copy it into tests/fuzz/corpus/<target>/ so the normal
# test run replays it (fuzz_corpus_replay), then fix the code.
# QUORVAL_FUZZ_BUILD picks the build folder (default build/fuzz).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(request_judge pcm_block state_text dispatcher stream_session)
fi
build="${QUORVAL_FUZZ_BUILD:-$root/build/fuzz}"

"$root/scripts/install-deps.sh"
# libFuzzer comes with clang; only the fuzz builds need it.
if ! command -v clang++-14 >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed"; then
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends clang-14 libclang-rt-14-dev
fi

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

cmake -G Ninja -S "$root/tests/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 \
    "${launcher[@]}" >/dev/null
ninja -C "$build" -j"$(nproc)" "${targets[@]/#/fuzz_}"

mkdir -p "$build/findings"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/tests/sanitizers/ubsan.supp"
status=0
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    echo "== $target: ${seconds} s${QUORVAL_FUZZ_RUNS:+ or $QUORVAL_FUZZ_RUNS executions}"
    # The state text target may allocate the 2 MiB a text is allowed. One input
    # takes milliseconds; the generous time-out only flags a real hang, not a
    # run starved by other work on the machine.
    if ! "$build/fuzz_$target" -max_total_time="$seconds" ${QUORVAL_FUZZ_RUNS:+-runs="$QUORVAL_FUZZ_RUNS"} -max_len=8192 -timeout=60 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
        "$corpus" "$root/tests/fuzz/corpus/$target" 2>"$build/$target.log"; then
        status=1
        echo "   finding: see $build/$target.log and $build/findings/"
    fi
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' \
        "$build/$target.log" | sed 's/^/   /'
done
exit $status
