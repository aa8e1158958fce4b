#!/usr/bin/env bash
# Runs every benchmark program and comparison script of bench/ against the given build folder.
set -uo pipefail
build=${1:-build-bench}
for b in "$build"/bin/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
for s in bench/*.sh; do
  case "$(basename "$s")" in run-all.sh | lib.sh) continue ;; esac
  echo "== $(basename "$s")"
  bash "$s" "$build"
done
