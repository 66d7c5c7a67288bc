#!/usr/bin/env bash
# Builds the Windows programs (scripts/windows-build.sh) and tests them under
# Wine, in a private Wine prefix, an X server of its own and (where possible)
# a private network namespace:
#   - the unit-test programs, as Windows executables;
#   - windows_host_tests, a Linux program that drives the Windows host
#     (token file, scan folders, inserts, audio, state, editor, Quorval Tune
#     against its Linux build);
#   - the installer: installed silently, the installed host run, uninstalled
#     (tests/packaging/windows-installer-test.sh).
#   windows-tests.sh [windows-build-dir] [linux-build-dir]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
windir="${1:-$root/build/windows}"
linuxdir="${2:-$root/build/debug}"
wine="${QUORVAL_WINE:-/usr/lib/wine/wine64}"

bash "$root/scripts/windows-build.sh" "$windir"
"$root/scripts/install-deps.sh"
for p in xdotool x11-utils iproute2 util-linux; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "$p"
    fi
done
"$root/scripts/build.sh" Debug "$linuxdir" windows_host_tests QuorvalTune_VST3

export WINEPREFIX
WINEPREFIX="$(mktemp -d /tmp/quorval-wine.XXXXXX)"
export WINEDEBUG=-all
# No Mono or Gecko installers, no desktop menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export QUORVAL_WINE="$wine"
export QUORVAL_WINDOWS_BUILD_DIR="$windir"
cleanup() {
    WINEPREFIX="$WINEPREFIX" "${wine%/*}/wineserver" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# The tests run in a script of their own, so that the X server and the
# network namespace hold all of them.
session="$(mktemp /tmp/quorval-wine-session.XXXXXX.sh)"
trap 'cleanup; rm -f "$session"' EXIT
cat >"$session" <<'EOF'
set -uo pipefail
start=$(date +%s)
"$QUORVAL_WINE" wineboot -i >/dev/null 2>&1
"${QUORVAL_WINE%/*}/wineserver" -w
echo "Wine prefix ready in $(($(date +%s) - start)) s"

passed=0
failed=0
for test in bridge_unit_tests quorval_engine_helper_tests tune_dsp_tests tune_editor_pure_tests client_logic_tests; do
    exe="$(find "$QUORVAL_WINDOWS_BUILD_DIR/tests" -name "$test.exe" | head -n1)"
    if [ -z "$exe" ]; then
        echo "MISSING: $test.exe"
        failed=$((failed + 1))
        continue
    fi
    echo "=== $test.exe under Wine"
    if "$QUORVAL_WINE" "$exe" --gtest_brief=1; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
done

echo "=== windows_host_tests"
# Wine's server, which owns the Windows host's sockets, runs in this
# session's network namespace: the test program stays in it too.
if QUORVAL_TESTS_SHARED_NETWORK=1 "$QUORVAL_LINUX_DIR/tests/windows/windows_host_tests"; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
fi
echo "=== Windows installer"
if bash "$QUORVAL_SOURCE_DIR/tests/packaging/windows-installer-test.sh" "$QUORVAL_WINDOWS_INSTALLER"; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
fi
echo "Windows tests finished in $(($(date +%s) - start)) s"
echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
EOF
export QUORVAL_LINUX_DIR="$linuxdir"
export QUORVAL_SOURCE_DIR="$root"
version="$(sed -n 's/^project(Quorval VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
export QUORVAL_WINDOWS_INSTALLER="$windir/quorval-$version-windows-x86_64-setup.exe"

run_session() {
    xvfb-run -a -s "-screen 0 1600x1200x24 -noreset" "$root/scripts/xvfb-session.sh" bash "$session"
}
# The host binds 127.0.0.1:32145; a private network namespace keeps it from
# meeting any other program on that port.
status=0
if unshare -n true 2>/dev/null; then
    export -f run_session
    export root session
    unshare -n bash -c 'ip link set lo up; run_session' || status=$?
else
    run_session || status=$?
fi
exit $status
