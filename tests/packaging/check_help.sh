#!/usr/bin/env bash
# Starts `qvpsuctl /?` and waits for its option list on standard output. The
# list also shows in a box that waits for OK, which nobody presses here, so
# the program is ended once the list has arrived.
set -euo pipefail
program=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT
QT_QPA_PLATFORM=offscreen "$program" '/?' >"$out" 2>&1 &
pid=$!
for _ in $(seq 200); do
  grep -q "Commmand line commands" "$out" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
if ! grep -q "/a - ip \"address\" of device" "$out"; then
  echo "$program /? did not show its options:"; cat "$out"; exit 1
fi
echo "$program /? shows its options"
