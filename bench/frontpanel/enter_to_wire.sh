#!/bin/bash
# Time from the operator's Return in the voltage field to the simulator
# receiving the set-point command ("sour:volt ..."), over a number of presses
# on a real X display (Xvfb), in normal and fast mode, with the output on
# into 10 Ω, a full chart and recording every second. The presses come at
# random gaps (bench_keypress, XTest as xdotool uses), so they fall at every
# phase of the poll cycle; both sides read CLOCK_MONOTONIC on this host (the
# simulator's --record-monotonic). Prints median, 90th and 99th percentile
# and the longest.
#
#   bench/frontpanel/enter_to_wire.sh <build dir> [presses] [modes]
set -eu
build=$(realpath "$1")
presses=${2:-60}
modes=${3:-normal fast}
display=:${FP_BENCH_DISPLAY:-74}
port=${FP_BENCH_PORT:-18474}
work=$(mktemp -d)
mkdir -m 700 "$work/run"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

conf="$work/.config/Quilvo Works/PSU Orvane"
mkdir -p "$conf"
printf '[Device]\r\nSaveMeasEvery=1\r\n' >"$conf/QuilvoPSUdig.ini"

Xvfb "$display" -screen 0 1280x900x24 >/dev/null 2>&1 &
pids+=($!)
sleep 1
DISPLAY=$display openbox >/dev/null 2>&1 &
pids+=($!)
"$build/tools/psu-sim/psu-sim" --port "$port" --record "$work/wire.txt" --record-monotonic >/dev/null 2>&1 &
pids+=($!)
sleep 0.5

measure() {
    local mode=$1
    shift
    env HOME="$work" XDG_RUNTIME_DIR="$work/run" DISPLAY="$display" \
        "$build/src/qvpsuctl" /a 127.0.0.1 /p "$port" /c "$@" >/dev/null 2>&1 &
    local pid=$!
    sleep 3
    local win
    win=$(DISPLAY=$display xdotool search --name "Orvane Controller" | head -1)
    DISPLAY=$display xdotool windowactivate --sync "$win"
    DISPLAY=$display xdotool key alt+a type 2
    DISPLAY=$display xdotool key Return alt+u
    DISPLAY=$display xdotool key alt+v type 12.5
    # Let the start-up curves scroll out of the chart; the field keeps the focus.
    sleep 6
    DISPLAY=$display "$build/bench/frontpanel/bench_keypress" "$presses" 500 >"$work/presses.txt"
    sleep 1
    kill -TERM "$pid"
    wait "$pid" || true
    # For each press, the first set-point command received after it.
    awk -F'\t' '
        NR == FNR { press[++n] = $1; next }
        $2 ~ /sour:volt [0-9]/ { wire[++m] = $1 }
        END {
            j = 1
            for (i = 1; i <= n; ++i) {
                while (j <= m && wire[j] < press[i]) ++j
                if (j > m) continue
                printf "%.3f\n", (wire[j] - press[i]) / 1000.0
                ++j
            }
        }' "$work/presses.txt" "$work/wire.txt" | sort -n >"$work/latency.txt"
    awk -v mode="$mode" -v n="$(wc -l <"$work/presses.txt")" '
        { d[++k] = $1 }
        END {
            printf "%-6s %d presses, %d reached the wire: median %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                mode, n, k, d[int(k * 0.5 + 0.5)], d[int(k * 0.9 + 0.5)], d[int(k * 0.99 + 0.5)], d[k]
        }' "$work/latency.txt"
    : >"$work/wire.txt"
}

for mode in $modes; do
    case $mode in
        normal) measure normal ;;
        fast) measure fast /f ;;
    esac
done
