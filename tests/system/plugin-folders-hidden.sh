#!/usr/bin/env bash
# Shows that the tests do not depend on the machine's plug-ins: with a VST3
# bundle installed in /usr/lib/vst3, the scan tests pass, and they fail when
# the test programs are told to leave the system folders visible (so the
# bundle is really where a scan would find it).
#   plugin-folders-hidden.sh <bundle.vst3> <test program> <gtest filter>
# Needs root (a mount namespace); answers 77 (skipped) without it.
set -euo pipefail
bundle="$1" program="$2" filter="$3"

if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null; then
    echo "needs root for a mount namespace; skipped"
    exit 77
fi
mkdir -p /usr/lib/vst3

# Everything below runs in a mount namespace of its own: the "installed"
# bundle lives on a tmpfs that only this namespace sees.
exec unshare -m bash -s -- "$bundle" "$program" "$filter" <<'INNER'
set -euo pipefail
bundle="$1" program="$2" filter="$3"
mount --make-rprivate /
mount -t tmpfs quorval-test-installed /usr/lib/vst3
cp -r "$bundle" /usr/lib/vst3/
ls /usr/lib/vst3

echo "--- with the system folders visible, the scan tests must see the bundle and fail"
if QUORVAL_TESTS_SHARED_PLUGIN_FOLDERS=1 "$program" --gtest_filter="$filter" >shared.log 2>&1; then
    cat shared.log
    echo "FAIL: the tests passed although a scan could see /usr/lib/vst3"
    exit 1
fi
grep -E '^\[  FAILED  \]' shared.log | head -n 5

echo "--- with them hidden, the same tests pass"
"$program" --gtest_filter="$filter"
INNER
