#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs (only those missing).
set -euo pipefail

packages=(juce-modules-source juce-tools xvfb xauth x11-utils xdotool imagemagick ccache
          jackd2 libjack-jackd2-dev ninja-build cmake g++ libgtest-dev pkg-config
          libasound2-dev rapidjson-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxinerama-dev
          libxrandr-dev libxcursor-dev libflac-dev libvorbis-dev libogg-dev
          iproute2 python3 python3-jsonschema python3-numpy python3-pip python3-setuptools node-typescript
          python3-websockets node-ws chromium
          mda-lv2 x42-plugins lv2-examples lilv-utils jalv
          liblilv-dev lv2-dev libsuil-dev libgtk2.0-dev libgtk-3-dev
          fonts-liberation
          swh-lv2 blop-lv2 fomp lsp-plugins-lv2 zam-plugins guitarix-lv2 calf-plugins synthv1-lv2)
# (The LV2 packages: real plug-ins for the LV2 tests, and another LV2 host and
# its tools to check Quorval Tune's LV2 build with; lilv, which the host's own
# LV2 hosting is built on, and suil, which shows LV2 plug-ins' own UIs; GTK 2
# and 3, which the LV2 UI program is built against, one build each, for the
# plug-ins whose UIs are GTK or Qt ones (calf-plugins' GTK 2 UIs in the tests). The
# packages of the last line: the public set the compatibility program runs
# over, tools/compat/.)
# (fonts-liberation: the fonts a system font lookup prefers over the face Quorval
# Tune's editor embeds, so its picture test shows that the editor ignores them.)
# (python3-websockets and node-ws: WebSocket clients the host's stream session is
# tested with, written by others than the host's framing; chromium: a real
# browser's CORS checks and WebSocket against the host, headless.)
# (node-typescript brings Node itself: Debian's nodejs 18, or keeps a newer one installed.)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

echo "Installing: ${missing[*]}"
# jackd2 asks about realtime priority; answer it without a prompt.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections || true
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
