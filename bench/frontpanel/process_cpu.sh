#!/bin/bash
# Processor time of qvpsuctl while it is connected to the simulator, in
# normal and fast mode, each with the chart's three scales (auto, fixed,
# adaptive fixed), with the output on (12.5 V into 10 Ω, noisy readings), a
# full chart and the measurement file recording every second. Prints the
# whole process, the main thread and the session thread, and both threads'
# time per poll (polls counted by the simulator). The floor for the session
# thread: bench_raw_poll against the same simulator at the same pace. Mode
# "idle": the program started without connecting.
# Runs on its own Xvfb display; needs Xvfb, openbox and xdotool.
#
#   bench/frontpanel/process_cpu.sh <build dir> [seconds] [runs] [modes] [scales]
#
# modes: any of "idle normal fast" (all three by default);
# scales: any of "auto fixed adaptive" (all three by default).
set -eu
build=$(realpath "$1")
seconds=${2:-30}
runs=${3:-1}
modes=${4:-idle normal fast}
scales=${5:-auto fixed adaptive}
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

# Recording every second, as an operator logging a long run would.
conf="$work/.config/Quilvo Works/PSU Orvane"
mkdir -p "$conf"
printf '[Device]\r\nSaveMeasEvery=1\r\n' >"$conf/QuilvoPSUdig.ini"

Xvfb "$display" -screen 0 1280x900x24 >/dev/null 2>&1 &
pids+=($!)
sleep 1
DISPLAY=$display openbox >/dev/null 2>&1 &
pids+=($!)
"$build/tools/psu-sim/psu-sim" --port "$port" --record "$work/wire.txt" >/dev/null 2>&1 &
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
polls() { grep -c 'meas:volt?;meas:curr?' "$work/wire.txt" || true; }

measure() {
    local mode=$1 scale=$2
    shift 2
    env HOME="$work" XDG_RUNTIME_DIR="$work/run" DISPLAY="$display" \
        "$build/src/qvpsuctl" /a 127.0.0.1 /p "$port" "$@" >/dev/null 2>&1 &
    local pid=$!
    sleep 3
    if [ "$mode" != idle ]; then
        local win
        win=$(DISPLAY=$display xdotool search --name "Orvane Controller" | head -1)
        DISPLAY=$display xdotool windowactivate --sync "$win"
        # Alt+V 12.5 Enter, Alt+A 2 Enter, output on: a noisy 12.5 V, 1.25 A.
        DISPLAY=$display xdotool key alt+v type 12.5
        DISPLAY=$display xdotool key Return alt+a type 2
        DISPLAY=$display xdotool key Return alt+u
        if [ "$scale" != auto ]; then
            # Settings menu: "Fixed Scale on Graph", then "Adaptive Fixed Scale"
            # (the keyboard skips the disabled items and the separator).
            DISPLAY=$display xdotool key --delay 150 alt+s Down Down Down Down Down Return
            sleep 0.5
        fi
        if [ "$scale" = adaptive ]; then
            DISPLAY=$display xdotool key --delay 150 alt+s Down Down Down Down Down Down Return
        fi
        # Let the start-up curves scroll out of the chart.
        if [ "$mode" = normal ]; then sleep 30; else sleep 6; fi
    fi
    local t0 t1 c0 c1 main0 main1 sess0 sess1 p0 p1
    p0=$(polls)
    c0=$(ticks "$pid"); t0=$(date +%s.%N)
    main0=$(threadticks "$pid" qvpsuctl); sess0=$(threadticks "$pid" QThread)
    sleep "$seconds"
    c1=$(ticks "$pid"); t1=$(date +%s.%N)
    main1=$(threadticks "$pid" qvpsuctl); sess1=$(threadticks "$pid" QThread)
    p1=$(polls)
    pct() { echo "scale=2; 100 * $1 / 1000000000 / ($t1 - $t0)" | bc; }
    local n=$((p1 - p0))
    if [ "$n" -gt 0 ]; then
        printf '%-6s %-8s %5s %% of a core (main %5s %%, session %5s %%)  %5.1f polls/s, per poll: main %4d us, session %4d us\n' \
            "$mode" "$scale" "$(pct $((c1 - c0)))" "$(pct $((main1 - main0)))" "$(pct $((sess1 - sess0)))" \
            "$(echo "scale=1; $n / ($t1 - $t0)" | bc)" $(((main1 - main0) / n / 1000)) $(((sess1 - sess0) / n / 1000))
    else
        printf '%-6s %-8s %5s %% of a core (main %5s %%) over %s s, no polls\n' \
            "$mode" "$scale" "$(pct $((c1 - c0)))" "$(pct $((main1 - main0)))" "$seconds"
    fi
    kill -TERM "$pid"
    wait "$pid" || true
}

for ((i = 0; i < runs; ++i)); do
    for mode in $modes; do
        case $mode in
            idle) measure idle - /n ;;
            normal) for s in $scales; do measure normal "$s" /c; done ;;
            fast) for s in $scales; do measure fast "$s" /c /f; done ;;
        esac
    done
done
# The floor, at each mode's pace against the same simulator.
raw=${FP_BENCH_RAW_POLL:-$build/bench/frontpanel/bench_raw_poll}
for mode in $modes; do
    case $mode in
        normal) printf 'normal '; "$raw" "$port" "$seconds" 90 ;;
        fast) printf 'fast   '; "$raw" "$port" "$seconds" 11 ;;
    esac
done
