#!/usr/bin/env bash
# Renews the README's screenshots (docs/screenshots/*.png): starts a virtual
# display with a window manager, the bundled simulator on a free loopback port
# and qvpsuctl connected to it, goes through the README's first steps (saving
# measurements every second, 12 V, output on) and grabs the front panel and
# the communication window. Uses a temporary HOME; touches nothing else.
#   bash scripts/screenshots.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
out=docs/screenshots
for t in Xvfb:xvfb openbox:openbox xdotool:xdotool import:imagemagick; do
  command -v "${t%%:*}" >/dev/null || need+=" ${t#*:}"
done
if [ -n "${need:-}" ]; then
  echo "Installing:$need"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need >/dev/null
fi

work=$(mktemp -d); pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
export HOME=$work/home; mkdir -p "$HOME"
export XDG_RUNTIME_DIR=$work/run; mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
d=100; while [ -e /tmp/.X11-unix/X$d ] || [ -e /tmp/.X$d-lock ]; do d=$((d + 1)); done
export DISPLAY=:$d
Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
sleep 1
openbox >/dev/null 2>&1 & pids+=($!)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$build/tools/psu-sim/psu-sim" --port "$port" >"$work/sim.log" 2>&1 & pids+=($!)
sleep 0.5
# Shift held while the communication window opens unlocks its Adjustment page.
xdotool keydown shift
"$build/src/qvpsuctl" /a 127.0.0.1 /p "$port" /c >"$work/app.log" 2>&1 & app=$!; pids+=($app)
sleep 4
xdotool keyup shift

window() { xdotool search --onlyvisible --name "$1" | head -n 1; }
keys() { for k in "$@"; do case "$k" in [0-9.]) xdotool type "$k" ;; *) xdotool key "$k" ;; esac; sleep 0.3; done; }
front=$(window '^Orvane Controller')
comm=$(window '^PSU Communication')

# Communication window, Adjustment page: save measurements every second.
xdotool windowactivate --sync "$comm"; sleep 0.5
keys ctrl+Tab alt+m ctrl+a 1 Return ctrl+shift+Tab
# Front panel: 12 V, 2 A, output on.
xdotool windowactivate --sync "$front"; sleep 0.5
keys alt+v ctrl+a 1 2 Return alt+a ctrl+a 2 Return alt+u
# The chart holds 300 points, about 30 s of polls: the start-up picture has
# scrolled out by then and the chart shows the supply alone.
sleep "${SHOTS_WAIT:-35}"

mkdir -p "$out"
import -window "$front" "$out/frontpanel.png"
xdotool windowactivate --sync "$comm"; sleep 1
import -window "$comm" "$out/communication.png"
echo "screenshots: $out/frontpanel.png $out/communication.png"
# A program that ends writes every sample taken to its measurement file.
kill "$app"; wait "$app" 2>/dev/null || true
echo "files written:"
find "$HOME/Documents" -type f 2>/dev/null | sed "s|$HOME|~|"
