#!/usr/bin/env bash
# Installs what is missing, builds everything in Debug and runs every test,
# then the Debian package test (tests/packaging/deb-package-test.sh).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"

start=$(date +%s)
"$root/scripts/build.sh" Debug "$root/build/debug"
echo "Build finished in $(( $(date +%s) - start )) s"

cd "$root/build/debug"
# Tests that show windows need a display; each run gets its own X server.
status=0
xvfb-run -a -s "-screen 0 1600x1200x24 -noreset" "$root/scripts/xvfb-session.sh" \
    ctest --output-on-failure -j2 "$@" || status=$?

# The Debian package: a Release build, installed into this system and removed
# again. After ctest rather than in it, so that no test sees it installed.
# Root only (CI's throw-away machine); skipped with a message otherwise, and
# when ctest was given arguments (a chosen subset of the tests).
package_status=0
if [ $# -eq 0 ]; then
    "$root/tests/packaging/deb-package-test.sh" || package_status=$?
fi
if [ "$package_status" -ne 0 ] && [ "$package_status" -ne 77 ]; then
    status=1
fi
exit "$status"
