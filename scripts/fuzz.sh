#!/usr/bin/env bash
# Runs the fuzz targets (fuzz/fuzz_*.cpp), built with libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer in ./build-asan (configured and built here when
# needed). Each target starts from a copy of its seed corpus (fuzz/corpus/<name>),
# so the repository is not changed. Fails on any finding; the input that found it
# is kept in build-asan/fuzz-findings/.
#   bash scripts/fuzz.sh --ci                 every target for 60 s, two at a time
#   bash scripts/fuzz.sh SECONDS [NAME...]    longer runs, e.g. 600 pollanswer
# FUZZ_JOBS sets how many targets run at once (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-asan

usage() { sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
[ $# -ge 1 ] || usage
if [ "$1" = "--ci" ]; then
  seconds=60
  shift
else
  seconds=$1
  shift
fi
[[ "$seconds" =~ ^[0-9]+$ ]] && [ "$seconds" -gt 0 ] || usage
jobs=${FUZZ_JOBS:-2}

all=$(sed -n '/^set(QVPSU_FUZZ_TARGETS/,/^)/{/^  [a-z]/p}' fuzz/CMakeLists.txt | tr -d ' ')
names=("$@")
[ ${#names[@]} -gt 0 ] || mapfile -t names <<<"$all"
for n in "${names[@]}"; do
  grep -qx "$n" <<<"$all" || { echo "no fuzz target \"$n\"; there are: $(echo $all)" >&2; exit 2; }
done

# The sanitizer tree of scripts/sanitize.sh, with the fuzz targets switched on;
# configured the same way here when that script has not made it yet.
if [ ! -f "$build/CMakeCache.txt" ]; then
  CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g" \
    -DQVPSU_SANITIZE=ON -DQVPSU_FUZZ=ON >/dev/null
elif ! grep -q '^QVPSU_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
  cmake -S . -B "$build" -DQVPSU_FUZZ=ON >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target fuzz_all >/dev/null

# In memory when possible: the file targets save through fsync.
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do pkill -P "$p" 2>/dev/null || true; kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

supp=$root/tools/sanitizers
symbolizer=$(command -v llvm-symbolizer || command -v llvm-symbolizer-14 || true)
# A smaller quarantine keeps freed memory warm: twice the executions, and a
# use after free is still caught within the last 16 MiB freed.
export ASAN_OPTIONS="detect_leaks=1:print_stacktrace=1:quarantine_size_mb=16${symbolizer:+:external_symbolizer_path=$symbolizer}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
if [ -f "$supp/ubsan.supp" ]; then UBSAN_OPTIONS+=":suppressions=$supp/ubsan.supp"; fi
if [ -f "$supp/lsan.supp" ]; then export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"; fi
# Targets that read files write them into a folder of their own under TMPDIR.
export HOME=$work/home TMPDIR=$work/tmp
mkdir -p "$HOME" "$TMPDIR"

dict_of() {
  case "$1" in
    pollanswer | outputcheck) echo fuzz/scpi.dict ;;
    configuration | sequencefile | accesscode) echo fuzz/ini.dict ;;
  esac
}

run() {
  local n=$1 dir=$work/$1 dict rc=0
  mkdir -p "$dir/corpus"
  cp fuzz/corpus/"$n"/* "$dir/corpus/"
  dict=$(dict_of "$n")
  nice "$build/fuzz/fuzz_$n" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/" ${dict:+-dict=$dict} "$dir/corpus" >"$dir/log" 2>&1 || rc=$?
  echo "$rc" >"$dir/rc"
}

start=$(date +%s)
echo "fuzzing ${#names[@]} targets for ${seconds} s each, $jobs at a time"
for n in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run "$n" &
  pids+=($!)
done
wait || true
pids=()

failed=0
total=0
printf '%-18s %12s %8s %8s %8s  %s\n' target executions cov ft corpus result
for n in "${names[@]}"; do
  if [ "$(cat "$work/$n/rc" 2>/dev/null)" = 0 ]; then result=ok; else result=FINDING; failed=1; fi
  log=$work/$n/log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+.*cov: [0-9]+' "$log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9A-Za-z]*\).*/\1/p' <<<"$last")
  total=$((total + ${execs:-0}))
  printf '%-18s %12s %8s %8s %8s  %s\n' "$n" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$result"
  if [ "$result" != ok ]; then
    keep=$build/fuzz-findings/$n
    mkdir -p "$keep"
    cp "$work/$n"/crash-* "$work/$n"/leak-* "$work/$n"/timeout-* "$work/$n"/oom-* "$keep/" 2>/dev/null || true
    cp "$log" "$keep/log"
    echo "---- $n: last lines of its log (inputs kept in $keep) ----"
    grep -v '^#[0-9]' "$log" | tail -n 40
    for f in "$keep"/crash-* "$keep"/leak-* "$keep"/timeout-* "$keep"/oom-*; do
      [ -f "$f" ] && echo "input $(basename "$f"): $(head -c 512 "$f" | base64 -w0)"
    done
    echo "---- reproduce: $build/fuzz/fuzz_$n <input> ----"
  fi
done
echo "total executions: $total in $(( $(date +%s) - start )) s"
exit $failed
