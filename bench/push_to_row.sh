#!/usr/bin/env bash
# A text sent through the web API until its row is painted in the window client (offscreen), against
# the parcelo-service program itself; p50 and p99 over 200 sends on loopback.
#   bash bench/push_to_row.sh BUILD_DIR
set -euo pipefail
build=${1:-build-bench}
bin="$build/bin"
. "$(dirname "$0")/lib.sh"
work=$(mktemp -d)
trap 'stop_service; rm -rf "$work"' EXIT
start_service 0 "$work/data" "$work/service.log" --web-sends-per-minute 0 --device-requests-per-minute 0
"$bin/push_to_row" --url "http://127.0.0.1:$service_port" --count "${PUSH_TO_ROW_COUNT:-200}"
