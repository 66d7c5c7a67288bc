#!/usr/bin/env bash
# Builds optimised and runs the benchmarks; they print their figures.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" Release "$root/build/release" bridge_bench $(cd "$root/build/release" 2>/dev/null && ninja -t targets all 2>/dev/null | grep -o '^[a-z_]*_bench:' | tr -d ':' | sort -u | tr '\n' ' ')

for bench in "$root"/build/release/bench/*/*_bench; do
    [ -x "$bench" ] || continue
    echo "== $(basename "$bench")"
    xvfb-run -a "$bench" 2>&1 | grep -v '^JUCE v'
done
