#!/usr/bin/env bash
# The Debian package, built, checked by lintian, installed into this system
# with apt-get, its host started from /usr/bin without a display, and removed
# and purged again. Installs into the real system, so it runs as root only,
# on a machine that may be changed (CI's): exits 77 otherwise.
#   deb-package-test.sh [package.deb]      (default: built by scripts/package-deb.sh)
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: the Debian package test installs into the system and needs root"
    exit 77
fi
if dpkg-query -W -f='${Status}' quorval 2>/dev/null | grep -q "install ok installed"; then
    echo "quorval is installed already; the test would replace it" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
for p in lintian dpkg-dev util-linux iproute2 python3; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "$p"
    fi
done

work="$(mktemp -d /tmp/quorval-deb-test.XXXXXX)"
installed=0
cleanup() {
    if [ "$installed" -eq 1 ]; then
        apt-get -o DPkg::Lock::Timeout=900 purge -y -q quorval >/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

if [ $# -gt 0 ]; then
    deb="$(readlink -f "$1")"
else
    echo "=== Building the package"
    "$root/scripts/package-deb.sh" "$work" | tee "$work/build.log"
    deb="$(sed -n 's/^Debian package: //p' "$work/build.log")"
fi
[ -f "$deb" ] || fail "no package was built"
upstream="$(sed -n 's/^project(Quorval VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[ "$(basename "$deb")" = "quorval_${upstream}-1_$(dpkg --print-architecture).deb" ] ||
    fail "unexpected package name $(basename "$deb")"

echo "=== lintian"
# Errors fail; warnings are listed.
lintian --pedantic --fail-on error "$deb" 2>&1 | grep -v '^running with root privileges' | tee "$work/lintian.log" ||
    fail "lintian reports errors"
! grep -q '^E: ' "$work/lintian.log" || fail "lintian reports errors"

echo "=== Dependencies"
# Every library JUCE opens at run time, by the file name it asks for, must
# come from a package the package depends on.
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
modules=/usr/share/juce/modules
mapfile -t opened < <(
    {
        grep -ho '[a-zA-Z]*Lib *{ *"lib[^"]*"' "$modules/juce_gui_basics/native/x11/juce_linux_X11_Symbols.h"
        grep -ho 'dlopen *("[^"]*\.so\.[0-9]*"' "$modules/juce_audio_devices/native/juce_linux_JackAudio.cpp"
    } | sed 's/.*"\(.*\)"/\1/' | sort -u
)
[ ${#opened[@]} -ge 7 ] || fail "found only ${#opened[@]} libraries JUCE opens: ${opened[*]}"
for name in "${opened[@]}" libasound.so.2 libfreetype.so.6; do
    # Whole listings are read (no early exit, no head): under pipefail a
    # writer cut off by a reader that stopped early fails the pipeline.
    path="$(ldconfig -p | awk -v n="$name" '$1 == n && /x86-64/ && !found {print $NF; found = 1}')"
    [ -n "$path" ] || fail "$name is not installed here, so its package is unknown"
    package="$(dpkg -S "$(readlink -f "$path")" | sed -n '1s/:.*//p')"
    grep -qE "(^|[ ,|])$package( |,|$)" <<<"$depends" || fail "$name ($package) is not among the dependencies"
    echo "$name: $package"
done

echo "=== Installing"
apt-get -o DPkg::Lock::Timeout=900 install -y -q "$deb" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "apt-get install"; }
installed=1
dpkg -L quorval | sort >"$work/files"
for path in "/usr/lib/quorval/Quorval Native Host" /usr/lib/quorval/quorval-plugin-scanner \
    /usr/lib/quorval/quorval-insert-worker /usr/lib/quorval/quorval-lv2-ui-gtk2 \
    /usr/lib/quorval/quorval-lv2-ui-gtk3 /usr/bin/quorval /usr/bin/quorval-make-detuned-melody \
    "/usr/lib/vst3/Quorval Tune.vst3/Contents/x86_64-linux/Quorval Tune.so" \
    "/usr/lib/lv2/Quorval Tune.lv2/libQuorval Tune.so" "/usr/lib/lv2/Quorval Tune.lv2/manifest.ttl" \
    "/usr/lib/lv2/Quorval Tune.lv2/dsp.ttl" "/usr/lib/lv2/Quorval Tune.lv2/ui.ttl" \
    /usr/share/applications/quorval-native-host.desktop \
    /usr/share/icons/hicolor/scalable/apps/quorval-native-host.svg \
    /usr/share/man/man1/quorval.1.gz "/usr/share/man/man1/Quorval Native Host.1.gz" \
    /usr/share/man/man1/quorval-make-detuned-melody.1.gz \
    /usr/share/doc/quorval/copyright /usr/share/doc/quorval/changelog.Debian.gz \
    /usr/share/doc/quorval/NOTICE /usr/share/doc/quorval/LICENSE; do
    grep -qxF "$path" "$work/files" || fail "the package does not list $path"
    [ -f "$path" ] || fail "$path is not installed"
done
[ "$(readlink -f "/usr/bin/Quorval Native Host")" = "/usr/lib/quorval/Quorval Native Host" ] ||
    fail "/usr/bin/Quorval Native Host does not lead to /usr/lib/quorval"
grep -qxF 'Exec="/usr/bin/Quorval Native Host"' /usr/share/applications/quorval-native-host.desktop ||
    fail "the desktop entry does not start the installed host"
grep -qxF 'Icon=quorval-native-host' /usr/share/applications/quorval-native-host.desktop ||
    fail "the desktop entry does not name the installed icon"
quorval --version | grep -qF "$upstream" || fail "quorval --version does not say $upstream"
# The first session's phrase, by its command name: a mono 16-bit WAV of a few seconds.
(cd "$work" && PATH="/usr/bin:/bin" quorval-make-detuned-melody phrase.wav >/dev/null) ||
    fail "quorval-make-detuned-melody"
python3 -c 'import sys, wave
w = wave.open(sys.argv[1])
sys.exit(not (w.getnchannels() == 1 and w.getsampwidth() == 2 and 3 < w.getnframes() / w.getframerate() < 6))' \
    "$work/phrase.wav" || fail "quorval-make-detuned-melody wrote no mono 16-bit phrase of a few seconds"

echo "=== The installed host, by its name on PATH, without a display, in a private network namespace"
home="$work/home"
mkdir -p "$home"
unshare -n env -u DISPLAY -u WAYLAND_DISPLAY -u QUORVAL_NATIVE_HOST_TOKEN HOME="$home" LV2_PATH="$home/.lv2" \
    XDG_DATA_HOME="$home/data" PATH="/usr/bin:/bin" bash -c '
        ip link set lo up
        exec python3 "$1" --bundle "/usr/lib/vst3/Quorval Tune.vst3" \
            --worker /usr/lib/quorval/quorval-insert-worker --clean-exit -- "Quorval Native Host"' \
    bash "$root/tests/packaging/check_installed_host.py" || fail "the installed host"

echo "=== Removing"
apt-get -o DPkg::Lock::Timeout=900 remove -y -q quorval >"$work/remove.log" 2>&1 ||
    { cat "$work/remove.log"; fail "apt-get remove"; }
left=()
while IFS= read -r path; do
    # Folders the system shares (/usr/bin, /usr/lib/vst3 ...) stay.
    if [ -e "$path" ] || [ -L "$path" ]; then
        [ -d "$path" ] && [ ! -L "$path" ] && [ -n "$(ls -A "$path")" ] && continue
        [ -d "$path" ] && dpkg -S "$path" >/dev/null 2>&1 && continue
        left+=("$path")
    fi
done <"$work/files"
[ ${#left[@]} -eq 0 ] || fail "left after removal: ${left[*]}"
for path in /usr/lib/quorval "/usr/lib/vst3/Quorval Tune.vst3" "/usr/lib/lv2/Quorval Tune.lv2" /usr/share/doc/quorval; do
    [ ! -e "$path" ] || fail "$path is left after removal"
done
# The package has no configuration files, so removing leaves nothing for apt
# to purge: dpkg purges whatever record is left.
dpkg --purge quorval >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge"; }
installed=0
status="$(dpkg-query -W -f='${db:Status-Abbrev}' quorval 2>/dev/null || true)"
case "$status" in
    "" | "un "* | "pn "*) ;;
    *) fail "dpkg still has quorval after purge: $status" ;;
esac
echo "Debian package test passed: $(basename "$deb")"
