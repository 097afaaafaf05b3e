#!/usr/bin/env bash
# Installs what is missing, builds, starts the bundled supply simulator on
# 127.0.0.1 and starts qvpsuctl connected to it. Extra arguments go to qvpsuctl.
# QVPSU_COPIES=N starts N simulators on consecutive ports and one copy of
# qvpsuctl for each, titled "Supply 1" to "Supply N", side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${QVPSU_RUN_BUILT:-}" ]; then
  bash scripts/setup-deps.sh
  bash scripts/build.sh
fi

# Without a display (a plain root console or ssh session), use a virtual one,
# and take a screenshot so there is something to see.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != "offscreen" ]; then
  echo "No display found: running qvpsuctl on a virtual display (Xvfb); nothing will appear on this screen."
  QVPSU_RUN_BUILT=1 QVPSU_HEADLESS=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" "$@"
fi

port="${PSU_SIM_PORT:-8462}"
copies="${QVPSU_COPIES:-1}"
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for ((i = 0; i < copies; i++)); do
  ./build/tools/psu-sim/psu-sim --port "$((port + i))" >"$work/sim$i.log" 2>&1 &
  pids+=($!)
done
for ((i = 0; i < copies; i++)); do
  for _ in $(seq 50); do
    grep -q "listening" "$work/sim$i.log" && break
    sleep 0.1
  done
  cat "$work/sim$i.log"
done

# One copy after the other, so each finds the ones before it.
apps=()
for ((i = 0; i < copies; i++)); do
  title=()
  [ "$copies" -gt 1 ] && title=(/t "Supply $((i + 1))")
  ./build/src/qvpsuctl /a 127.0.0.1 /p "$((port + i))" /c "${title[@]}" "$@" &
  apps+=($!)
  pids+=($!)
  [ "$copies" -gt 1 ] && sleep 1
done

if [ -n "${QVPSU_HEADLESS:-}" ]; then
  sleep 5
  # No window manager brings the front panels forward: raise them over the
  # communication windows, which open later.
  if command -v xdotool >/dev/null; then
    for w in $(xdotool search --onlyvisible --class qvpsuctl 2>/dev/null); do
      case "$(xdotool getwindowname "$w")" in
        "PSU Communication"*) ;;
        *) xdotool windowraise "$w" ;;
      esac
    done
    sleep 0.5
  fi
  shot="${TMPDIR:-/tmp}/qvpsuctl-run-$(date +%Y%m%d-%H%M%S).png"
  if import -window root "$shot" 2>/dev/null; then
    echo "Screenshot of the virtual display: $shot"
  else
    echo "Could not take a screenshot (ImageMagick's import is missing)."
  fi
  echo "qvpsuctl keeps running on the virtual display; press Ctrl+C to end it."
fi
# Closing the program (or Ctrl+C) stops the simulators.
wait "${apps[@]}" || true
