#!/usr/bin/env bash
# Builds optimised and runs every benchmark; each prints its own figures.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" Release "$root/build/release" quorval_benchmarks

find "$root/build/release/bench" -type f -executable -name '*_bench' | sort | while read -r bench; do
    echo "== $(basename "$bench")"
    xvfb-run -a "$bench" 2>&1 | grep -v '^JUCE v' || true
done
