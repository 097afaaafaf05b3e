#!/usr/bin/env bash
# Installs what is missing, builds, starts the bundled supply simulator on
# 127.0.0.1 and starts qvpsuctl connected to it. Extra arguments go to qvpsuctl.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
bash scripts/build.sh

port="${PSU_SIM_PORT:-8462}"
sim_log="$(mktemp)"
./build/tools/psu-sim/psu-sim --port "$port" >"$sim_log" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; rm -f "$sim_log"' EXIT
for _ in $(seq 50); do
  grep -q "listening" "$sim_log" && break
  sleep 0.1
done
cat "$sim_log"

# Without a display (a plain root console or ssh session), use a virtual one.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != "offscreen" ]; then
  echo "No display found: running under Xvfb (xvfb-run)."
  exec_prefix=(xvfb-run -a)
else
  exec_prefix=()
fi
"${exec_prefix[@]}" ./build/src/qvpsuctl /a 127.0.0.1 /p "$port" /c "$@"
