#!/usr/bin/env bash
# Quorval Tune's LV2 build in a host we did not write: Debian's jalv runs it
# under JACK's dummy backend, fed x42 testsignal's 1 kHz sine (B5 + 21 cents)
# through JACK; two x42 tuners measure the tone before and after it. With
# its default settings (partial correction, humanize, vibrato) the tone must
# come clearly nearer the note, not onto it.
#   jalv-tune-check.sh <folder holding "Quorval Tune.lv2">
set -euo pipefail
work="$(mktemp -d)"
export JACK_DEFAULT_SERVER="quorval-jalv-$$"
export LV2_PATH="$1:/usr/lib/lv2"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 & pids+=($!)
sleep 2
run() { # name uri: jalv reads console commands; "monitors" prints its output controls
    (sleep 9; for _ in $(seq 20); do echo monitors; sleep 0.1; done; sleep 1) |
        jalv -x -n "$1" "$2" >"$work/$1.log" 2>&1 & pids+=($!)
}
run src http://gareus.org/oss/lv2/testsignal
run tune https://quorval.org/plugins/tune
run before "http://gareus.org/oss/lv2/tuna#one"
run after "http://gareus.org/oss/lv2/tuna#one"
sleep 4
jack_connect src:out tune:audio_in_1
jack_connect src:out before:in
jack_connect tune:audio_out_1 after:in
sleep 9
# The mean of the readings: Quorval Tune's default natural vibrato wobbles
# the corrected tone around the note.
cents() { grep -a 'cent = ' "$work/$1.log" | sed 's/.*cent = //' | awk '{ s += $1; n++ } END { if (n) printf "%.1f", s / n }'; }
before="$(cents before)" after="$(cents after)"
grep -aq "Plugin: *https://quorval.org/plugins/tune" "$work/tune.log" || { cat "$work/tune.log"; exit 1; }
echo "1 kHz tone: ${before:-?} cents from B5 before Quorval Tune, ${after:-?} after"
python3 -c "import sys; b, a = float(sys.argv[1]), float(sys.argv[2]); sys.exit(0 if b > 15 and abs(a) < b - 5 else 1)" \
    "${before:-99}" "${after:-99}"
