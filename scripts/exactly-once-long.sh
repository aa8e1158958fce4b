#!/usr/bin/env bash
# The long exactly-once run: 1,000 messages (texts and files with hostile names) through the
# breaking proxy to the `parcelo` program, a few stalls past the time-out included. Prints the
# figures (lost, doubled, unequal, undelivered, pending deletions, faults injected) as key=value.
#   scripts/exactly-once-long.sh [BUILD_DIR] [SEED]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
seed="${2:-$(date +%s)}"
cmake --build "$build" --target exactly_once_test parcelo >/dev/null
export QT_QPA_PLATFORM=offscreen PARCELO_BINARY_DIR="$build"
export PARCELO_FAULT_SEED="$seed" PARCELO_EXACTLY_ONCE_MESSAGES="${PARCELO_EXACTLY_ONCE_MESSAGES:-1000}"
export PARCELO_FAULT_STALLS="${PARCELO_FAULT_STALLS:-3}"
"$build/bin/exactly_once_test" | grep -E '^(fault seed|messages|injected_|replay)|FAILED|Failure' || true
