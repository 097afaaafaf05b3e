#!/bin/bash
# A long run in fast mode with the output on (12.5 V into 10 Ω), recording
# every second, the monitoring endpoint off as an operator runs the program.
# Every minute it prints the resident memory, the processor time so far and
# the lines in the measurement file. At the end the endpoint is switched on
# from the menu and the samples the program took since it started (its
# counter there) are read once the simulator has stopped answering (no sample
# is taken after that); the program ends, and the samples taken are compared
# with the lines written. Prints how far the resident memory moved after the
# first five minutes.
# Runs on its own Xvfb display; needs Xvfb, openbox, xdotool and curl.
#
#   bench/frontpanel/soak.sh <build dir> [seconds] [sample every s]
set -eu
seconds=${2:-3600}
every=${3:-60}
metrics=${FP_BENCH_METRICS_PORT:-18476}
. "$(dirname "$0")/xbench.sh"
xb_init "$1" 75 18475
# The endpoint's address and port are set, but it stays off until the end.
xb_config '[Metrics]' 'Enabled=0' 'Address=127.0.0.1' "Port=$metrics"
xb_start
xb_launch /c /f
pid=$app
xb_output_on

rssKb() { awk '/^VmRSS/ {print $2}' /proc/"$1"/status; }
cpuS() { echo "scale=1; $(xb_ticks "$1") / 1000000000" | bc; }
taken() {
    curl -s "http://127.0.0.1:$metrics/metrics" | awk '/^qvpsu_samples_recorded_total/ {print $2}'
}
lost() {
    curl -s "http://127.0.0.1:$metrics/metrics" | awk '/^qvpsu_samples_lost_total/ {print $2}'
}
# Data lines: every line after each file's four header lines.
written() {
    local n=0 f
    for f in "$measured"/*.txt; do
        [ -e "$f" ] || continue
        n=$((n + $(wc -l <"$f") - 4))
    done
    echo "$n"
}

start=$(date +%s)
rss=()
printf '%6s %9s %10s %8s\n' minute "RSS kB" "CPU s" written
for ((t = every; t <= seconds; t += every)); do
    sleep $((start + t - $(date +%s)))
    kb=$(rssKb "$pid")
    rss+=("$kb")
    printf '%6s %9s %10s %8s\n' "$(echo "scale=1; $t / 60" | bc)" "$kb" "$(cpuS "$pid")" "$(written)"
done

# Past the last sample of memory: the endpoint goes on as an operator
# switches it on (front panel Settings > Communication..., there Settings >
# Offer live figures for monitoring), on the address and port of the
# configuration. Its counters count from the program's start.
xb_activate "Orvane Controller"
xdo key --delay 150 alt+s m
for ((i = 0; i < 50; ++i)); do
    xdo search --onlyvisible --name "PSU Communication" >/dev/null && break
    sleep 0.1
done
xb_activate "PSU Communication"
xdo key --delay 150 alt+n t
for ((i = 0; i < 50; ++i)); do
    curl -sf -o /dev/null "http://127.0.0.1:$metrics/metrics" && break
    sleep 0.1
done

# The supply stops answering (the simulator is held): no sample is taken
# after that. Then the program ends and writes what it holds.
kill -STOP "$sim"
sleep 3
total=$(taken)
dropped=$(lost)
xb_quit
kill -CONT "$sim"
lines=$(written)
if [ -z "$total" ]; then
    echo "the monitoring endpoint did not answer on 127.0.0.1:$metrics"
fi
echo "samples taken $total (dropped $dropped), lines in the measurement file $lines"
grep -i "not written" "$work/stderr.txt" || true

# Resident memory after the first five minutes, against the sample at five minutes.
base_index=$(((300 + every - 1) / every - 1))
if [ "${#rss[@]}" -gt "$base_index" ]; then
    base=${rss[$base_index]}
    lo=$base hi=$base max=0
    for ((i = base_index; i < ${#rss[@]}; ++i)); do
        ((rss[i] < lo)) && lo=${rss[i]}
        ((rss[i] > hi)) && hi=${rss[i]}
    done
    for kb in "${rss[@]}"; do ((kb > max)) && max=$kb; done
    echo "RSS after five minutes: $base kB, from $lo to $hi kB" \
        "($(echo "scale=2; 100 * ($lo - $base) / $base" | bc) % to +$(echo "scale=2; 100 * ($hi - $base) / $base" | bc) %)," \
        "highest $max kB"
fi
