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

# Without a display (a plain root console or ssh session), use a virtual one.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != "offscreen" ]; then
  echo "No display found: running under Xvfb (xvfb-run)."
  QVPSU_RUN_BUILT=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" "$@"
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

if [ "$copies" -eq 1 ]; then
  ./build/src/qvpsuctl /a 127.0.0.1 /p "$port" /c "$@"
  exit
fi
# One after the other, so each finds the ones before it.
apps=()
for ((i = 0; i < copies; i++)); do
  ./build/src/qvpsuctl /a 127.0.0.1 /p "$((port + i))" /t "Supply $((i + 1))" /c "$@" &
  apps+=($!)
  sleep 1
done
wait "${apps[@]}" || true
