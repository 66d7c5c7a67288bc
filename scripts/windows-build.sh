#!/usr/bin/env bash
# Cross-compiles Quorval for x86-64 Windows with MinGW-w64 and packs an
# installable zip:
#   windows-build.sh [build-dir] [targets...]
# Default folder: build/windows. Without targets it builds what the Windows
# tests need (host, client, Quorval Tune, fixtures, unit tests), installs the
# host, the client and Quorval Tune into <build-dir>/install, zips that as
# <build-dir>/quorval-windows-x86_64.zip and makes the installer
# <build-dir>/quorval-<version>-windows-x86_64-setup.exe with NSIS.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/build/windows}"
shift || true
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"

# --- Packages -----------------------------------------------------------------
packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev rapidjson-dev wine64 googletest dpkg-dev
          juce-modules-source juce-tools ccache ninja-build cmake xvfb xauth x11-utils nsis)
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 update -q
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q \
        --no-install-recommends "${missing[@]}"
fi

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
jobs="${QUORVAL_JOBS:-$(nproc)}"
toolchain="$root/cmake/windows-mingw-x86_64.cmake"

# --- libpng and libjpeg for Windows -------------------------------------------
# Debian's JUCE leaves PNG and JPEG decoding to the system libraries, and
# Debian ships no Windows build of them, so they are built here from Debian's
# source packages (with Debian's patches), once per build folder.
deps="$dir/deps"
build_dependency() { # <source package> <cmake options...>
    local package="$1"
    shift
    local work="$dir/deps-build/$package"
    rm -rf "$work"
    mkdir -p "$work"
    # Source indexes are needed once: add them beside the binary ones.
    if ! apt-cache showsrc "$package" 2>/dev/null | grep -q '^Version:'; then
        if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ &&
            ! grep -qs '^deb-src' /etc/apt/sources.list; then
            sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
                $SUDO tee /etc/apt/sources.list.d/quorval-deb-src.sources >/dev/null
        fi
        $SUDO apt-get -o DPkg::Lock::Timeout=900 update -q >/dev/null
    fi
    # Every version the indexes list, newest first: an archive may list a
    # version whose files it no longer (or not yet) serves, so the first one
    # that downloads is taken rather than only the newest.
    local versions=() version fetched=""
    mapfile -t versions < <(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -u)
    local i j
    for ((i = 1; i < ${#versions[@]}; i++)); do
        for ((j = i; j > 0; j--)); do
            dpkg --compare-versions "${versions[j - 1]}" lt "${versions[j]}" || break
            version="${versions[j]}"; versions[j]="${versions[j - 1]}"; versions[j - 1]="$version"
        done
    done
    for version in "${versions[@]}"; do
        if (cd "$work" && apt-get source -q "$package=$version" >>source.log 2>&1); then
            fetched="$version"
            break
        fi
        echo "Source of $package $version did not download; trying an older version"
        find "$work" -mindepth 1 -maxdepth 1 ! -name source.log -exec rm -rf {} +
    done
    if [ -z "$fetched" ]; then
        cat "$work/source.log"
        echo "No listed version of $package (${versions[*]}) could be downloaded" >&2
        exit 1
    fi
    local src
    src="$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n1)"
    cmake -G Ninja -S "$src" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DQUORVAL_WINDOWS_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_POSITION_INDEPENDENT_CODE=ON "$@" >"$work/configure.log"
    nice -n 5 ninja -C "$work/build" -j"$jobs" install >"$work/build.log"
    # JUCE's JPEG reader asks for libjpeg's internal declarations too, which
    # Debian's libjpeg-dev installs and the upstream build does not.
    if [ -f "$src/jpegint.h" ]; then
        cp "$src/jpegint.h" "$deps/include/"
    fi
    rm -rf "$work"
}
if [ ! -f "$deps/.built" ]; then
    rm -rf "$deps"
    build_dependency libpng1.6 -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        -DPNG_HARDWARE_OPTIMIZATIONS=ON -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON
    build_dependency libjpeg-turbo -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF \
        -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
    # JUCE includes jpeglib.h inside a namespace of its own, after windows.h,
    # and wants the "boolean" type declared there; libjpeg leaves it out when
    # the RPC headers (which declare the same type) were read first.
    sed -i '/^#ifndef __RPCNDR_H__/{N;N;s/^#ifndef __RPCNDR_H__[^\n]*\n\(typedef unsigned char boolean;\)\n#endif/\1/}' \
        "$deps/include/jconfig.h"
    grep -q '^typedef unsigned char boolean;' "$deps/include/jconfig.h"
    touch "$deps/.built"
    rm -rf "$dir/deps-build"
fi

# --- Quorval ------------------------------------------------------------------
start=$(date +%s)
# Optimised at -O1 without debug information rather than JUCE's Release -O3:
# three copies of JUCE compile from a cold cache in every CI run.
cmake -G Ninja -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQUORVAL_WINDOWS_DEPS="$deps" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DQUORVAL_BUILD_BENCH=OFF \
    -DCMAKE_INSTALL_PREFIX="$dir/install" ${QUORVAL_CMAKE_ARGS:-} >/dev/null
if [ $# -gt 0 ]; then
    nice -n 5 ninja -C "$dir" -j"$jobs" "$@"
    exit 0
fi
nice -n 5 ninja -C "$dir" -j"$jobs" quorval_windows_all
echo "Windows build finished in $(($(date +%s) - start)) s"

rm -rf "$dir/install"
cmake --install "$dir" >/dev/null
(cd "$dir/install" && rm -f "$dir/quorval-windows-x86_64.zip" &&
    cmake -E tar cf "$dir/quorval-windows-x86_64.zip" --format=zip -- *)
echo "Windows package: $dir/quorval-windows-x86_64.zip"

version="$(sed -n 's/^project(Quorval VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
installer="$dir/quorval-$version-windows-x86_64-setup.exe"
size_kb="$(du -sk --apparent-size "$dir/install" | cut -f1)"
makensis -V2 -DVERSION="$version" -DSOURCE="$dir/install" -DROOT="$root" -DOUTFILE="$installer" \
    -DSIZE_KB="$size_kb" "$root/packaging/windows/quorval.nsi"
echo "Windows installer: $installer"
