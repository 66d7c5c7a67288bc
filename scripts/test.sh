#!/usr/bin/env bash
# Installs what is missing, builds everything in Debug and runs every test.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"

start=$(date +%s)
"$root/scripts/build.sh" Debug "$root/build/debug"
echo "Build finished in $(( $(date +%s) - start )) s"

cd "$root/build/debug"
# Tests that show windows need a display; each run gets its own X server.
xvfb-run -a -s "-screen 0 1600x1200x24 -noreset" "$root/scripts/xvfb-session.sh" \
    ctest --output-on-failure -j2 "$@"
