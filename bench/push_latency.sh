#!/usr/bin/env bash
# Push latency against the parcelo-service program itself (separate process, its SQLite file on
# disk), measured by push_latency_bench from the web front end's send to the PushService payload.
#   bash bench/push_latency.sh BUILD_DIR
set -euo pipefail
build=${1:-build-bench}
bin="$build/bin"
. "$(dirname "$0")/lib.sh"
work=$(mktemp -d)
trap 'stop_service; rm -rf "$work"' EXIT
start_service 0 "$work/data" "$work/service.log" --web-sends-per-minute 0 --device-requests-per-minute 0
"$bin/push_latency_bench" --url "http://127.0.0.1:$service_port" --count "${PUSH_LATENCY_COUNT:-1000}"
