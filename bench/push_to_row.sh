#!/usr/bin/env bash
# A text sent through the web API until its row is painted in the window client (offscreen), against
# the parcelo-service program itself; p50 and p99 over 200 sends on loopback.
#   bash bench/push_to_row.sh BUILD_DIR
set -euo pipefail
build=${1:-build-bench}
bin="$build/bin"
data=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
"$bin/parcelo-service" --listen "127.0.0.1:$port" --data "$data" --web-sends-per-minute 0 \
  --device-requests-per-minute 0 >/dev/null &
service=$!
trap 'kill $service 2>/dev/null; wait $service 2>/dev/null; rm -rf "$data"' EXIT
for _ in $(seq 1 100); do
  curl -fsS "http://127.0.0.1:$port/api/config" >/dev/null 2>&1 && break
  sleep 0.1
done
"$bin/push_to_row" --url "http://127.0.0.1:$port" --count "${PUSH_TO_ROW_COUNT:-200}"
