#!/usr/bin/env bash
# Installs what is missing, builds and starts Quorval Native Host.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" Release "$root/build/release" QuorvalNativeHost

host="$root/build/release/native-host/QuorvalNativeHost_artefacts/Release/Quorval Native Host"

# The host only reads its token; when none is configured, make one here.
token_base="${LOCALAPPDATA:-${XDG_DATA_HOME:-$HOME/.local/share}}"
token_file="$token_base/Quorval Studios/native-host-token.txt"
if [ -z "$(echo "${QUORVAL_NATIVE_HOST_TOKEN:-}" | tr -d '[:space:]')" ] && [ ! -f "$token_file" ]; then
    mkdir -p "$(dirname "$token_file")"
    (umask 077; head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' > "$token_file")
    chmod 600 "$token_file"
    echo "Created a new access token in: $token_file"
    echo "Clients send it as: Authorization: Bearer <contents of that file>"
elif [ -f "$token_file" ] && [ -z "$(echo "${QUORVAL_NATIVE_HOST_TOKEN:-}" | tr -d '[:space:]')" ]; then
    echo "Using the access token in: $token_file"
else
    echo "Using the access token from QUORVAL_NATIVE_HOST_TOKEN"
fi

echo "Starting Quorval Native Host on 127.0.0.1:32145 (close its window or press Ctrl+C to quit)"
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1600x1200x24 -noreset" "$root/scripts/xvfb-session.sh" "$host"
fi
exec "$host"
