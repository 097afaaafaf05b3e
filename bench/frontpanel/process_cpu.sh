#!/bin/bash
# Processor time of qvpsuctl while it is connected to the simulator, in
# normal and fast mode, each with the chart's three scales (auto, fixed,
# adaptive fixed), with the output on (12.5 V into 10 Ω, noisy readings), a
# full chart and the measurement file recording every second. Prints the
# whole process, the main thread and the session thread, and both threads'
# time per poll (polls counted by the simulator). The floor for the session
# thread: bench_raw_poll against the same simulator at the same pace, run
# right after each measurement (this machine's speed drifts by half within
# minutes), with the session thread's time per poll as a multiple of it.
# Mode "idle": the program started without connecting. Mode "floor" (run
# only when asked for): bench_gui_floor on the same display at the normal
# pace, with and without repainting its label: the least a Qt window spends
# on a poll here, the yardstick for the whole process. bench_stall runs
# beside each measurement and its late wakes a second are printed: a host
# that takes the processors away charges that time to whichever thread ran.
# Runs on its own Xvfb display; needs Xvfb, openbox and xdotool.
#
#   bench/frontpanel/process_cpu.sh <build dir> [seconds] [runs] [modes] [scales]
#
# modes: any of "idle normal fast floor" ("idle normal fast" by default);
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
raw=${FP_BENCH_RAW_POLL:-$build/bench/frontpanel/bench_raw_poll}
gui_floor=${FP_BENCH_GUI_FLOOR:-$build/bench/frontpanel/bench_gui_floor}
stall=${FP_BENCH_STALL:-$build/bench/frontpanel/bench_stall}
floor_seconds=${FP_BENCH_FLOOR_SECONDS:-15}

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
    local t0 t1 c0 c1 main0 main1 sess0 sess1 p0 p1 w0 w1 s0 s1
    p0=$(polls)
    c0=$(xb_ticks "$app"); t0=$(date +%s.%N)
    main0=$(xb_thread_ticks "$app" qvpsuctl); sess0=$(xb_thread_ticks "$app" QThread)
    w0=$(xb_thread_sleeps "$app" qvpsuctl); s0=$(xb_thread_sleeps "$app" QThread)
    # How often the machine itself stood still meanwhile: the time a host
    # takes the processors away counts as the running thread's time.
    "$stall" "$seconds" 2>"$work/stalls.txt" >/dev/null &
    local watcher=$!
    sleep "$seconds"
    c1=$(xb_ticks "$app"); t1=$(date +%s.%N)
    main1=$(xb_thread_ticks "$app" qvpsuctl); sess1=$(xb_thread_ticks "$app" QThread)
    w1=$(xb_thread_sleeps "$app" qvpsuctl); s1=$(xb_thread_sleeps "$app" QThread)
    p1=$(polls)
    wait "$watcher" || true
    local wakes
    wakes=$(echo "scale=1; ($w1 - $w0) / ($t1 - $t0)" | bc)
    pct() { echo "scale=2; 100 * $1 / 1000000000 / ($t1 - $t0)" | bc; }
    local n=$((p1 - p0))
    xb_quit
    local machine
    machine=$(sed -n 's/.*(\([0-9.]*\) a second).*/\1/p' "$work/stalls.txt")
    if [ "$n" -gt 0 ]; then
        # The floor at this mode's pace (normal 90 ms, fast 11 ms), straight after.
        local period=90 floor
        if [ "$mode" = fast ]; then period=11; fi
        floor=$("$raw" "$port" "$floor_seconds" "$period" | sed -n 's/.* \([0-9.]*\) us processor time per poll.*/\1/p')
        local sess=$(((sess1 - sess0) / n / 1000))
        printf '%-6s %-8s %5s %% of a core (main %5s %%, session %5s %%)  %5.1f polls/s, per poll: main %4d us, session %4d us = %s x floor %s us; main wakes %s/s, session wakes %s a poll; machine stalls %s/s\n' \
            "$mode" "$scale" "$(pct $((c1 - c0)))" "$(pct $((main1 - main0)))" "$(pct $((sess1 - sess0)))" \
            "$(echo "scale=1; $n / ($t1 - $t0)" | bc)" $(((main1 - main0) / n / 1000)) "$sess" \
            "$(echo "scale=2; $sess / $floor" | bc)" "$floor" "$wakes" "$(echo "scale=2; ($s1 - $s0) / $n" | bc)" "$machine"
    else
        printf '%-6s %-8s %5s %% of a core (main %5s %%) over %s s, no polls; main wakes %s/s; machine stalls %s/s\n' \
            "$mode" "$scale" "$(pct $((c1 - c0)))" "$(pct $((main1 - main0)))" "$seconds" "$wakes" "$machine"
    fi
}

for ((i = 0; i < runs; ++i)); do
    for mode in $modes; do
        case $mode in
            idle) measure idle - /n ;;
            normal) for s in $scales; do measure normal "$s" /c; done ;;
            fast) for s in $scales; do measure fast "$s" /c /f; done ;;
            floor)
                # The program hands fast polls to its window about as often
                # as normal ones, so the normal pace is the yardstick for both.
                for variant in "" --no-repaint; do
                    printf 'floor  %-8s ' 90ms
                    env HOME="$work" XDG_RUNTIME_DIR="$work/run" DISPLAY="$display" \
                        "$gui_floor" "$port" "$seconds" 90 $variant
                done
                ;;
        esac
    done
done
