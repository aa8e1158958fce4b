# Shell functions the comparison scripts share; sourced, never run (run-all.sh skips it).
#   . "$(dirname "$0")/lib.sh"
# start_service and stop_service use "$bin", the build's bin folder, which the script sets first.

# A loopback port nobody listens on at the moment.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# The median of the numbers on standard input, one a line.
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# start_service PORT DATA LOG [OPTIONS...]
# Starts parcelo-service on 127.0.0.1:PORT (0: a free port) with its data in DATA and its output in
# LOG, and waits until it says where it listens. Sets service_pid and service_port; stops the script
# with the log when the service does not come up.
start_service() {
  local port=$1 data=$2 log=$3
  shift 3
  "$bin/parcelo-service" --listen "127.0.0.1:$port" --data "$data" "$@" >"$log" 2>&1 &
  service_pid=$!
  service_port=""
  for _ in $(seq 1 600); do
    service_port=$(sed -n 's|^parcelo-service: listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$log")
    [ -n "$service_port" ] && return 0
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "parcelo-service did not start:" >&2
  cat "$log" >&2
  exit 1
}

# Stops the service start_service started, if it runs, and waits for its end.
stop_service() {
  if [ -n "${service_pid:-}" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=""
  fi
}
