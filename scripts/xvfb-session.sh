#!/usr/bin/env bash
# Runs a command inside an Xvfb session (start it with xvfb-run -s "-noreset").
# A bare Xvfb has no window manager, so the window-manager atoms that JUCE only
# looks up (never creates) do not exist, and JUCE then sends atom 0 to the
# server, which ends the program with BadAtom. Interning them first fixes that;
# -noreset keeps them alive between clients.
set -euo pipefail

# Naming a property interns its atom; the property itself is removed again.
for atom in WM_PROTOCOLS WM_DELETE_WINDOW WM_TAKE_FOCUS _NET_WM_PING WM_CHANGE_STATE WM_STATE \
            _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_NORMAL _NET_WM_WINDOW_TYPE_COMBO \
            _NET_WM_STATE _NET_WM_STATE_HIDDEN _NET_WM_STATE_ABOVE _NET_WM_STATE_SKIP_TASKBAR; do
    xprop -root -f "$atom" 8s -set "$atom" quorval
    xprop -root -remove "$atom"
done

exec "$@"
