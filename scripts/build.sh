#!/usr/bin/env bash
# Configures and builds one tree: build.sh <Debug|Release> <build-dir> [targets...]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
type="$1"; dir="$2"; shift 2

# Lets different checkouts share ccache hits.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"

cmake -G Ninja -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE="$type" ${QUORVAL_CMAKE_ARGS:-} >/dev/null
ninja -C "$dir" -j"$(nproc)" "$@"
