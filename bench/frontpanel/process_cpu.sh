#!/bin/bash
# Whole-process CPU of qvpsuctl while it is connected to the simulator, in
# normal and fast mode, and in fast mode with the adaptive fixed scales on,
# with the output on (12.5 V into 10 Ω, noisy readings) and a full chart.
# Runs on its own Xvfb display; needs Xvfb, openbox and xdotool.
#
#   bench/frontpanel/process_cpu.sh <build dir> [seconds] [runs] [modes]
#
# modes: any of "normal fast adaptive" (all three by default).
set -eu
build=$(realpath "$1")
seconds=${2:-30}
runs=${3:-1}
modes=${4:-normal fast adaptive}
display=:${FP_BENCH_DISPLAY:-73}
port=${FP_BENCH_PORT:-18473}
work=$(mktemp -d)
mkdir -m 700 "$work/run"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1280x900x24 >/dev/null 2>&1 &
pids+=($!)
sleep 1
DISPLAY=$display openbox >/dev/null 2>&1 &
pids+=($!)
"$build/tools/psu-sim/psu-sim" --port "$port" >/dev/null 2>&1 &
pids+=($!)
sleep 0.5

# Processor time in nanoseconds (schedstat), of the whole process or of its
# threads with the given name (the session thread is a plain QThread).
ticks() {
    local sum=0 t
    for t in /proc/"$1"/task/*; do sum=$((sum + $(awk '{print $1}' "$t/schedstat"))); done
    echo "$sum"
}
threadticks() {
    local sum=0 t
    for t in /proc/"$1"/task/*; do
        if [ "$(cat "$t/comm")" = "$2" ]; then sum=$((sum + $(awk '{print $1}' "$t/schedstat"))); fi
    done
    echo "$sum"
}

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
    # Alt+V 12.5 Enter, Alt+A 2 Enter, output on: a noisy 12.5 V, 1.25 A.
    DISPLAY=$display xdotool key alt+v type 12.5
    DISPLAY=$display xdotool key Return alt+a type 2
    DISPLAY=$display xdotool key Return alt+u
    if [ "$mode" = adaptive ]; then
        # Settings menu: "Fixed Scale on Graph", then "Adaptive Fixed Scale"
        # (the keyboard skips the disabled items and the separator).
        DISPLAY=$display xdotool key --delay 150 alt+s Down Down Down Down Down Return
        sleep 0.5
        DISPLAY=$display xdotool key --delay 150 alt+s Down Down Down Down Down Down Return
    fi
    # Let the start-up curves scroll out of the chart.
    if [ "$mode" = normal ]; then sleep 30; else sleep 6; fi
    local t0 t1 c0 c1 main0 main1 sess0 sess1
    c0=$(ticks "$pid"); t0=$(date +%s.%N)
    main0=$(threadticks "$pid" qvpsuctl); sess0=$(threadticks "$pid" QThread)
    sleep "$seconds"
    c1=$(ticks "$pid"); t1=$(date +%s.%N)
    main1=$(threadticks "$pid" qvpsuctl); sess1=$(threadticks "$pid" QThread)
    pct() { echo "scale=2; 100 * $1 / 1000000000 / ($t1 - $t0)" | bc; }
    printf '%-6s %6s %% of a core over %s s  (main thread %s %%, session thread %s %%)\n' \
        "$mode:" "$(pct $((c1 - c0)))" "$seconds" "$(pct $((main1 - main0)))" "$(pct $((sess1 - sess0)))"
    kill -TERM "$pid"
    wait "$pid" || true
}

for ((i = 0; i < runs; ++i)); do
    for mode in $modes; do
        case $mode in
            normal) measure normal ;;
            fast) measure fast /f ;;
            adaptive) measure adaptive /f ;;
        esac
    done
done
