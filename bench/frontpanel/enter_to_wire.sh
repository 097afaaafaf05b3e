#!/bin/bash
# Time from the operator's Return in the voltage field to the simulator
# receiving the set-point command ("sour:volt ..."), over a number of presses
# on a real X display (Xvfb), in normal and fast mode, with the output on
# into 10 Ω, a full chart and recording every second. The presses come at
# random gaps (bench_keypress, XTest as xdotool uses), so they fall at every
# phase of the poll cycle; both sides read CLOCK_MONOTONIC on this host (the
# simulator's --record-monotonic). Prints median, 90th and 99th percentile
# and the longest. bench_stall runs beside the presses: on a virtual machine
# whose host takes the processors away for a few milliseconds, a press that
# meets such a stall waits for it whatever the program does, so the presses
# that met none are also given on their own, with the stalls counted.
#
#   bench/frontpanel/enter_to_wire.sh <build dir> [presses] [modes]
set -eu
presses=${2:-60}
modes=${3:-normal fast}
. "$(dirname "$0")/xbench.sh"
xb_init "$1" 74 18474
xb_config
xb_start --record "$work/wire.txt" --record-monotonic
stall=${FP_BENCH_STALL:-$build/bench/frontpanel/bench_stall}

measure() {
    local mode=$1
    shift
    xb_launch /c "$@"
    xb_activate "Orvane Controller"
    xdo key alt+a type 2
    xdo key Return alt+u
    xdo key alt+v type 12.5
    # Let the start-up curves scroll out of the chart; the field keeps the focus.
    sleep 6
    # The machine's own stalls over the same time (bench_stall).
    "$stall" 600 2000 1000 >"$work/stalls.txt" 2>"$work/stalls-summary.txt" &
    local watcher=$!
    DISPLAY=$display "$build/bench/frontpanel/bench_keypress" "$presses" 500 >"$work/presses.txt"
    sleep 1
    kill "$watcher"
    wait "$watcher" || true
    xb_quit
    # For each press, the first set-point command received after it, and how
    # much of that time a processor of the machine stood still.
    awk -F'\t' '
        FILENAME == ARGV[1] { split($0, s, " "); from[++ns] = s[1]; to[ns] = s[2]; next }
        FILENAME == ARGV[2] { press[++n] = $1; next }
        $2 ~ /sour:volt [0-9]/ { wire[++m] = $1 }
        END {
            j = 1
            for (i = 1; i <= n; ++i) {
                while (j <= m && wire[j] < press[i]) ++j
                if (j > m) continue
                stood = 0
                for (k = 1; k <= ns; ++k) {
                    a = from[k] > press[i] ? from[k] : press[i]
                    b = to[k] < wire[j] ? to[k] : wire[j]
                    if (b > a) stood += b - a
                }
                printf "%.3f %.3f\n", (wire[j] - press[i]) / 1000.0, stood / 1000.0
                ++j
            }
        }' "$work/stalls.txt" "$work/presses.txt" "$work/wire.txt" | sort -n >"$work/latency.txt"
    awk -v mode="$mode" -v n="$(wc -l <"$work/presses.txt")" '
        { d[++k] = $1; if ($2 > 0) ++stalled; else c[++kc] = $1 }
        END {
            printf "%-6s %d presses, %d reached the wire: median %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                mode, n, k, d[int(k * 0.5 + 0.5)], d[int(k * 0.9 + 0.5)], d[int(k * 0.99 + 0.5)], d[k]
            if (kc > 0)
                printf "       %d met a stall of the machine; the other %d: median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                    stalled, kc, c[int(kc * 0.5 + 0.5)], c[int(kc * 0.99 + 0.5)], c[kc]
        }' "$work/latency.txt"
    printf '       machine: %s\n' "$(cat "$work/stalls-summary.txt")"
    : >"$work/wire.txt"
}

for mode in $modes; do
    case $mode in
        normal) measure normal ;;
        fast) measure fast /f ;;
    esac
done
