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
seconds=${2:-30}
runs=${3:-1}
modes=${4:-idle normal fast}
scales=${5:-auto fixed adaptive}
. "$(dirname "$0")/xbench.sh"
xb_init "$1" 73 18473
xb_config
xb_start --record "$work/wire.txt"

polls() { grep -c 'meas:volt?;meas:curr?' "$work/wire.txt" || true; }

measure() {
    local mode=$1 scale=$2
    shift 2
    xb_launch "$@"
    if [ "$mode" != idle ]; then
        xb_output_on
        if [ "$scale" != auto ]; then
            # Settings menu: "Fixed Scale on Graph", then "Adaptive Fixed Scale"
            # (the keyboard skips the disabled items and the separator).
            xdo key --delay 150 alt+s Down Down Down Down Down Return
            sleep 0.5
        fi
        if [ "$scale" = adaptive ]; then
            xdo key --delay 150 alt+s Down Down Down Down Down Down Return
        fi
        # Let the start-up curves scroll out of the chart.
        if [ "$mode" = normal ]; then sleep 30; else sleep 6; fi
    fi
    # The main thread carries the program's name; the session thread is a plain QThread.
    local t0 t1 c0 c1 main0 main1 sess0 sess1 p0 p1
    p0=$(polls)
    c0=$(xb_ticks "$app"); t0=$(date +%s.%N)
    main0=$(xb_thread_ticks "$app" qvpsuctl); sess0=$(xb_thread_ticks "$app" QThread)
    sleep "$seconds"
    c1=$(xb_ticks "$app"); t1=$(date +%s.%N)
    main1=$(xb_thread_ticks "$app" qvpsuctl); sess1=$(xb_thread_ticks "$app" QThread)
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
    xb_quit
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
