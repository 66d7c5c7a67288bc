#!/usr/bin/env bash
# The Windows installer under Wine: installs silently into the prefix, the
# installed host finds and runs the installed Quorval Tune, and the silent
# uninstaller takes away every file and the registry entry and leaves the
# user's token file alone.
#   windows-installer-test.sh <installer.exe>
# Needs WINEPREFIX (a prepared prefix), QUORVAL_WINE (wine64) and an X server;
# scripts/windows-tests.sh runs it in its session.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
installer="$(readlink -f "$1")"
[ -f "$installer" ] || { echo "FAILED: no installer at $1" >&2; exit 1; }
version="$(sed -n 's/^project(Quorval VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")"
wine="${QUORVAL_WINE:-/usr/lib/wine/wine64}"
wineserver="${wine%/*}/wineserver"
: "${WINEPREFIX:?a prepared Wine prefix}"

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

drive_c="$WINEPREFIX/drive_c"
programs="$drive_c/Program Files/Quorval"
bundle="$drive_c/Program Files/Common Files/VST3/Quorval Tune.vst3"
shortcuts="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quorval"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorval'
profile="$(find "$drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n1)"
[ -d "$profile/AppData/Local" ] || fail "no user profile in the prefix"
token_file="$profile/AppData/Local/Quorval Studios/native-host-token.txt"
rm -rf "$programs" "$bundle" "$shortcuts" "$(dirname "$token_file")"

# A registry value as `reg query` shows it.
value() {
    "$wine" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}

echo "=== Installing silently: $(basename "$installer")"
"$wine" "$installer" /S || fail "the installer ended with status $?"
"$wineserver" -w

installed=(
    "$programs/Quorval Native Host.exe" "$programs/quorval-plugin-scanner.exe"
    "$programs/quorval-insert-worker.exe" "$programs/quorval.exe" "$programs/quorval-make-detuned-melody.py"
    "$programs/LICENSE.txt"
    "$programs/NOTICE.txt" "$programs/Uninstall.exe"
    "$bundle/Contents/x86_64-win/Quorval Tune.vst3" "$shortcuts/Quorval Native Host.lnk"
)
for file in "${installed[@]}"; do
    [ -f "$file" ] || fail "not installed: ${file#"$drive_c"/}"
done
cmp -s "$programs/NOTICE.txt" "$here/../../NOTICE" || fail "NOTICE.txt differs from NOTICE"
[ "$(value DisplayName)" = "Quorval" ] || fail "DisplayName: '$(value DisplayName)'"
[ "$(value DisplayVersion)" = "$version" ] || fail "DisplayVersion: '$(value DisplayVersion)'"
[ "$(value Publisher)" = "Quorval Studios" ] || fail "Publisher: '$(value Publisher)'"
[ "$(value UninstallString)" = '"C:\Program Files\Quorval\Uninstall.exe"' ] ||
    fail "UninstallString: '$(value UninstallString)'"
quiet="$(value QuietUninstallString)"
[ "$quiet" = '"C:\Program Files\Quorval\Uninstall.exe" /S' ] || fail "QuietUninstallString: '$quiet'"
size=$(($(value EstimatedSize)))
actual=$(du -sk --apparent-size "$programs" "$bundle" | awk '{s += $1} END {print s}')
[ "$size" -ge $((actual / 2)) ] && [ "$size" -le $((actual * 2)) ] ||
    fail "EstimatedSize $size KiB for $actual KiB installed"
[ ! -e "$token_file" ] || fail "the installer wrote a token file"
echo "installed: files, Start-menu shortcut and Add/Remove Programs entry (EstimatedSize $size KiB)"

echo "=== The installed host"
python3 "$here/check_installed_host.py" --start-seconds 90 \
    --bundle 'C:\Program Files\Common Files\VST3\Quorval Tune.vst3' --separator '\' \
    --worker 'C:\Program Files\Quorval\quorval-insert-worker.exe' -- "$wine" 'C:\Program Files\Quorval\Quorval Native Host.exe' ||
    fail "the installed host"
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w

echo "=== Uninstalling silently, by the QuietUninstallString"
mkdir -p "$(dirname "$token_file")"
printf 'users-own-token-3d9a\n' >"$token_file"
# The uninstaller copies itself to a temporary folder and runs from there;
# the Wine server's end means that copy has finished too.
"$wine" 'C:\Program Files\Quorval\Uninstall.exe' /S || fail "the uninstaller ended with status $?"
"$wineserver" -w
for file in "${installed[@]}"; do
    [ ! -e "$file" ] || fail "left after uninstalling: ${file#"$drive_c"/}"
done
for folder in "$programs" "$bundle" "$shortcuts"; do
    [ ! -e "$folder" ] || fail "left after uninstalling: ${folder#"$drive_c"/}"
done
if "$wine" reg query "$key" >/dev/null 2>&1; then
    fail "the Add/Remove Programs entry is left"
fi
[ "$(cat "$token_file")" = "users-own-token-3d9a" ] || fail "the user's token file did not stay"
rm -rf "$(dirname "$token_file")"
echo "Windows installer test passed"
