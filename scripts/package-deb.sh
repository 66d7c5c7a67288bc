#!/usr/bin/env bash
# Builds the Debian package quorval_<version>-1_<arch>.deb from a Release build
# in build/release:
#   package-deb.sh [output-dir]        (default: build/)
# Layout: the host and its helpers (scanner, insert worker, LV2 UI programs) together in
# /usr/lib/quorval, the host linked from /usr/bin; the quorval client and
# quorval-make-detuned-melody in /usr/bin; Quorval Tune in /usr/lib/vst3 and /usr/lib/lv2; desktop entry, icon, manual pages,
# copyright and changelog under /usr/share.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
build="$root/build/release"

"$root/scripts/install-deps.sh"
# dpkg-shlibdeps comes with dpkg-dev.
if ! dpkg-query -W -f='${Status}' dpkg-dev 2>/dev/null | grep -q "install ok installed"; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends dpkg-dev
fi

upstream="$(sed -n 's/^project(Quorval VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
version="$upstream-1"
changelog="$root/packaging/debian/changelog"
if ! head -n1 "$changelog" | grep -qF "quorval ($version)"; then
    echo "packaging/debian/changelog does not start with version $version" >&2
    exit 1
fi
arch="$(dpkg --print-architecture)"
deb="$out/quorval_${version}_${arch}.deb"

QUORVAL_CMAKE_ARGS="-DQUORVAL_BUILD_TESTS=OFF -DQUORVAL_BUILD_BENCH=OFF" nice -n 5 \
    "$root/scripts/build.sh" Release "$build" \
    QuorvalNativeHost quorval QuorvalTune_VST3 QuorvalTune_LV2 quorval-insert-worker quorval_plugin_scanner \
    quorval-lv2-ui-gtk2 quorval-lv2-ui-gtk3

stage="$build/deb-root"
rm -rf "$stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null

# The host finds its helpers beside its real file; only the host and the
# client are commands.
host="Quorval Native Host"
mkdir -p "$stage/usr/lib/quorval"
for program in "$host" quorval-plugin-scanner quorval-insert-worker quorval-lv2-ui-gtk2 quorval-lv2-ui-gtk3; do
    mv "$stage/usr/bin/$program" "$stage/usr/lib/quorval/"
done
ln -s "../lib/quorval/$host" "$stage/usr/bin/$host"

# As dh_strip and dh_fixperms would.
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "$stage/usr/bin/quorval" "$stage/usr/bin/quorval-make-detuned-melody" "$stage/usr/lib/quorval/"*
# Debian's own Python, as dh_python3 would write it.
sed -i '1s|^#!/usr/bin/env python3$|#!/usr/bin/python3|' "$stage/usr/bin/quorval-make-detuned-melody"
elves=("$stage/usr/bin/quorval" "$stage/usr/lib/quorval/"*)
mapfile -t -O ${#elves[@]} elves < <(find "$stage/usr/lib/vst3" "$stage/usr/lib/lv2" -type f -name '*.so')
strip --remove-section=.comment --remove-section=.note --strip-unneeded "${elves[@]}"

gzip -9n "$stage/usr/share/man/man1/"*.1
doc="$stage/usr/share/doc/quorval"
mkdir -p "$doc"
install -m 0644 "$root/packaging/debian/copyright" "$doc/copyright"
install -m 0644 "$root/NOTICE" "$doc/NOTICE"
install -m 0644 "$root/LICENSE" "$doc/LICENSE"
gzip -9n <"$changelog" >"$doc/changelog.Debian.gz"

# Libraries the programs link, as dpkg-shlibdeps finds them, and those JUCE
# opens at run time: X11 and its extensions for windows, JACK when it is the
# audio system, a fonts.conf with a font for text, and Python for
# quorval-make-detuned-melody.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/debian"
printf 'Source: quorval\n\nPackage: quorval\nArchitecture: any\n' >"$work/debian/control"
linked="$(cd "$work" && dpkg-shlibdeps -O "${elves[@]}" 2>"$work/shlibdeps.log" | sed -n 's/^shlibs:Depends=//p')" || {
    cat "$work/shlibdeps.log" >&2
    exit 1
}
depends="$linked"
for opened in libx11-6 libxext6 libxinerama1 libxrandr2 libxcursor1 libxrender1 libasound2 \
    "libjack-jackd2-0 | libjack0" fontconfig-config python3; do
    if ! grep -qE "(^|, )${opened%% *}( |,|$)" <<<"$depends"; then
        depends="$depends, $opened"
    fi
done

mkdir -p "$stage/DEBIAN"
size="$(du -sk --apparent-size "$stage" | cut -f1)"
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
    "$root/packaging/debian/control.in" >"$stage/DEBIAN/control"
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/"*

# Reproducible times: the changelog's date.
epoch="$(date -d "$(sed -n 's/^ -- .*>  //p' "$changelog" | head -n1)" +%s)"
find "$stage" -exec touch -h -d "@$epoch" {} +

rm -f "$deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "Debian package: $deb"
echo "Depends: $depends"
