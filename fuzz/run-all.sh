#!/usr/bin/env bash
# Runs every libFuzzer target for the given number of seconds on its seed corpus.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
for f in "$build"/bin/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  seeds="fuzz/corpus/${name#fuzz_}"
  work="fuzz/corpus-run/${name#fuzz_}"
  mkdir -p "$work"
  echo "== $name for ${seconds}s"
  "$f" -max_total_time="$seconds" -print_final_stats=1 "$work" "$seeds"
done
