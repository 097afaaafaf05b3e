# shellcheck shell=bash disable=SC2034
# The start-up and cleanup the front-panel benchmarks share: a private HOME
# with a configuration that records every second, an Xvfb display with
# openbox, the simulator and qvpsuctl on them. Sourced, not run:
#
#   . "$(dirname "$0")/xbench.sh"
#   xb_init <build dir> <display number> <port>   # FP_BENCH_DISPLAY / FP_BENCH_PORT override
#
# Sets build, display, port, work (removed at exit), conf (the settings
# folder) and measured (the measurement files' folder).

xb_init() {
    build=$(realpath "$1")
    display=:${FP_BENCH_DISPLAY:-$2}
    port=${FP_BENCH_PORT:-$3}
    work=$(mktemp -d)
    mkdir -m 700 "$work/run"
    xb_pids=()
    app=
    trap xb_cleanup EXIT
    conf="$work/.config/Quilvo Works/PSU Orvane"
    mkdir -p "$conf"
    measured="$work/Documents/Quilvo Works/PSU Orvane/Measured"
}

xb_cleanup() {
    local p
    if [ -n "$app" ]; then kill "$app" 2>/dev/null || true; fi
    for p in "${xb_pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}

# The configuration file: recording every second, as an operator logging a
# long run would, then any further lines
# (CRLF ends, as the program writes them) given as arguments.
xb_config() {
    local line
    {
        printf '[Device]\r\nSaveMeasEvery=1\r\n'
        for line in "$@"; do printf '%s\r\n' "$line"; done
    } >"$conf/QuilvoPSUdig.ini"
}

# Xvfb with openbox, and the simulator on 127.0.0.1:$port with the given
# further options; its process id in sim.
xb_start() {
    Xvfb "$display" -screen 0 1280x900x24 >/dev/null 2>&1 &
    xb_pids+=("$!")
    sleep 1
    DISPLAY=$display openbox >/dev/null 2>&1 &
    xb_pids+=("$!")
    "$build/tools/psu-sim/psu-sim" --port "$port" "$@" >/dev/null 2>&1 &
    sim=$!
    xb_pids+=("$sim")
    sleep 0.5
}

# qvpsuctl for the simulator with the given switches; its process id in app,
# its output in $work/stdout.txt and $work/stderr.txt. Returns once its
# windows are up.
xb_launch() {
    env HOME="$work" XDG_RUNTIME_DIR="$work/run" DISPLAY="$display" \
        "$build/src/qvpsuctl" /a 127.0.0.1 /p "$port" "$@" >"$work/stdout.txt" 2>"$work/stderr.txt" &
    app=$!
    sleep 3
}

# The program ends as on a window manager's close request, and is waited for.
xb_quit() {
    kill -TERM "$app"
    wait "$app" || true
    app=
}

# xdotool on the benchmark's display.
xdo() { DISPLAY=$display xdotool "$@"; }

# Brings the shown window whose title contains the text to the front.
xb_activate() {
    local win
    win=$(xdo search --onlyvisible --name "$1" | head -1)
    xdo windowactivate --sync "$win"
}

# On the front panel: Alt+V 12.5 Enter, Alt+A 2 Enter, output on: a noisy
# 12.5 V, 1.25 A into the simulator's 10 Ω.
xb_output_on() {
    xb_activate "Orvane Controller"
    xdo key alt+v type 12.5
    xdo key Return alt+a type 2
    xdo key Return alt+u
}

# Processor time in nanoseconds (schedstat) of the whole process, or of its
# threads with the given name.
xb_ticks() {
    local sum=0 t
    for t in /proc/"$1"/task/*; do sum=$((sum + $(awk '{print $1}' "$t/schedstat"))); done
    echo "$sum"
}
xb_thread_ticks() {
    local sum=0 t
    for t in /proc/"$1"/task/*; do
        if [ "$(cat "$t/comm")" = "$2" ]; then sum=$((sum + $(awk '{print $1}' "$t/schedstat"))); fi
    done
    echo "$sum"
}

# Voluntary context switches (a thread going to sleep, so one wake-up each)
# of the process's threads with the given name.
xb_thread_sleeps() {
    local sum=0 t
    for t in /proc/"$1"/task/*; do
        if [ "$(cat "$t/comm")" = "$2" ]; then
            sum=$((sum + $(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status")))
        fi
    done
    echo "$sum"
}
