#!/usr/bin/env bash
# Runs libFuzzer targets JOBS at a time, each for SECONDS on its committed corpus, merges what a
# run found (inputs that reach new code) into that corpus, and prints per target: executions, wall
# and CPU seconds, coverage (cov: edges, ft: features) and crashes.
#
#   fuzz/run-all.sh [BUILD_DIR] [SECONDS] [JOBS] [TARGET...]
#
# No TARGET means every fuzz_* program of BUILD_DIR. The environment adds:
#   FUZZ_FLAGS     more libFuzzer flags, e.g. "-fork=2 -ignore_crashes=1" to go on past a crash
#   FUZZ_NICE      niceness of the fuzzers (default 0), for sharing the machine with a build
#   FUZZ_MINIMIZE  1: rebuild each committed corpus as the smallest set with the same coverage
#                  (-merge=1 into an empty folder) instead of only adding to it
#   FUZZ_BUDGET    wall (default): SECONDS of wall time a target; cpu: SECONDS of CPU time a target,
#                  however long that takes on a machine busy with other work (a niced campaign
#                  then uses only what the machine leaves idle and still gives each target its due)
# Crashing inputs land in fuzz/findings/<target>/, logs in fuzz/runs/.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
jobs=${3:-2}
shift $(($# < 3 ? $# : 3))
cd "$(dirname "$0")/.."

targets=()
if [ $# -gt 0 ]; then
  for t in "$@"; do targets+=("$build/bin/${t#"$build"/bin/}"); done
else
  for f in "$build"/bin/fuzz_*; do [ -x "$f" ] && targets+=("$f"); done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/bin" >&2; exit 1; }
mkdir -p fuzz/runs

# Interrupts the fuzzer under /usr/bin/time (pid $1) once it and its children have used $2 CPU
# seconds; libFuzzer takes SIGINT as the end of the run and still prints its final figures.
stop_at_cpu() {
  local timer=$1 budget=$2 tick fuzzer used
  tick=$(getconf CLK_TCK)
  while kill -0 "$timer" 2>/dev/null; do
    sleep 5
    fuzzer=$(pgrep -P "$timer" | head -1)
    [ -n "$fuzzer" ] || continue  # /proc//stat would be the whole machine's
    used=$(awk -v t="$tick" '{print int(($14 + $15 + $16 + $17) / t)}' "/proc/$fuzzer/stat" 2>/dev/null) || continue
    if [ "${used:-0}" -ge "$budget" ]; then
      kill -INT "$fuzzer" 2>/dev/null || true
      break
    fi
  done
}
export -f stop_at_cpu

run_one() {
  local bin=$1 seconds=$2 name short seeds work findings log start
  name=$(basename "$bin")
  short=${name#fuzz_}
  seeds=fuzz/corpus/$short
  work=fuzz/corpus-run/$short
  findings=fuzz/findings/$name
  log=fuzz/runs/$name.log
  mkdir -p "$seeds" "$work" "$findings"
  start=$(date +%s)
  # shellcheck disable=SC2086 # FUZZ_FLAGS is a list of flags
  local limit=-max_total_time=$seconds
  [ "${FUZZ_BUDGET:-wall}" = cpu ] && limit=
  # shellcheck disable=SC2086
  /usr/bin/time -f 'cpu_seconds=%U %S' -o "fuzz/runs/$name.time" \
    nice -n "${FUZZ_NICE:-0}" "$bin" $limit -print_final_stats=1 \
    -artifact_prefix="$findings/" ${FUZZ_FLAGS:-} "$work" "$seeds" >"$log" 2>&1 &
  local timer=$!
  if [ "${FUZZ_BUDGET:-wall}" = cpu ]; then
    stop_at_cpu "$timer" "$seconds"
  fi
  wait "$timer" || true
  local wall=$(($(date +%s) - start))
  if [ "${FUZZ_MINIMIZE:-0}" = 1 ]; then
    local fresh=fuzz/corpus-run/$short.min
    rm -rf "$fresh" && mkdir -p "$fresh"
    nice -n "${FUZZ_NICE:-0}" "$bin" -merge=1 "$fresh" "$seeds" "$work" >"fuzz/runs/$name.merge.log" 2>&1
    rm -rf "$seeds" && mv "$fresh" "$seeds"
  else
    nice -n "${FUZZ_NICE:-0}" "$bin" -merge=1 "$seeds" "$work" >"fuzz/runs/$name.merge.log" 2>&1
  fi
  local runs cov ft crashes cpu
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  [ -n "$runs" ] || runs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#' || true)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  crashes=$(grep -c 'Test unit written to' "$log" || true)
  # In fork mode the parent counts what its jobs found: "oom/timeout/crash: 0/0/3".
  local forked
  forked=$(grep -o 'oom/timeout/crash: [0-9/]*' "$log" | tail -1 | awk -F'[ /]' '{print $4 + $5 + $6}')
  [ -z "$forked" ] || crashes=$forked
  cpu=$(awk -F'[= ]' '/cpu_seconds/ {printf "%d", $2 + $3}' "fuzz/runs/$name.time")
  printf '%-24s runs=%-10s wall_s=%-6s cpu_s=%-6s cov=%-6s ft=%-7s crashes=%s corpus=%s\n' "$name" "${runs:-?}" \
    "$wall" "${cpu:-?}" "${cov:-?}" "${ft:-?}" "$crashes" "$(find "$seeds" -type f | wc -l)" >"fuzz/runs/$name.summary"
  cat "fuzz/runs/$name.summary"
}
export -f run_one

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1" "$2"' _ {} "$seconds"

echo "== summary (${seconds}s of ${FUZZ_BUDGET:-wall} time a target, $jobs at a time)"
status=0
for bin in "${targets[@]}"; do
  name=$(basename "$bin")
  cat "fuzz/runs/$name.summary"
  grep -q 'crashes=0 ' "fuzz/runs/$name.summary" || status=1
done
exit $status
