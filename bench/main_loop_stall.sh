#!/usr/bin/env bash
# How long the window client's main loop stands still while big files open (offscreen): a 50 MB text
# file, a 40-megapixel picture (dropped on the window and opened in the file viewer) and a 200 MB
# attachment mailed, one after another. A timer that should fire every 5 ms measures the longest gap;
# prints it per step and over all as main_loop_stall_ms.
#   bash bench/main_loop_stall.sh BUILD_DIR
set -euo pipefail
build=${1:-build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
QT_QPA_PLATFORM=offscreen "$build/bin/main_loop_stall" "$work"
