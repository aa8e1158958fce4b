#!/usr/bin/env bash
# The service on several instances against one on its own, in one run:
#   1. messages sent per second (POST /api/send, wrk, 64 connections, 10 s) to one instance on its
#      SQLite file, then through HAProxy to three instances on PostgreSQL (scripts/cluster.sh);
#   2. a push across instances: the phone's stream held by one instance, the message sent through
#      another; from the send's request to the payload on the stream, 300 times: p50 and p99;
#   3. a crowd of phones (push_crowd) through HAProxy, spread over the three: how many streams are
#      held at once;
#   4. kill -9 of one instance: the time until its phones are held again through HAProxy.
# Prints key=value lines.
#   bash bench/service-cluster.sh BUILD_DIR     (PHONES=9000 WRK_SECONDS=10 EXTRA_SERVICE_ARGS="--worker-threads 8")
# TIMELINE=1 also writes, on stderr, the crowd's progress every 250 ms after the kill and HAProxy's
# messages with the seconds since the kill: where the failover's time goes.
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
bin="$build/bin"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
phones=${PHONES:-9000}
wrk_seconds=${WRK_SECONDS:-10}
for tool in parcelo-service parcelo-phone-sim push_crowd; do
  [ -x "$bin/$tool" ] || cmake --build "$build" --target "$tool" >/dev/null
done
for cmd in wrk curl python3 haproxy; do
  command -v "$cmd" >/dev/null || { echo "$cmd is not installed" >&2; exit 1; }
done

work=$(mktemp -d /tmp/service-cluster.XXXXXX)
chmod 755 "$work"
pids=()
cluster_pid=""
cleanup() {
  set +e
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  if [ -n "$cluster_pid" ]; then kill -TERM "$cluster_pid" 2>/dev/null; wait "$cluster_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}
# Every limit off: the load comes from one address, which the limits would rightly stop.
limits=(--web-sends-per-minute 0 --device-requests-per-minute 0 --uploads-per-minute 0 --registrations-per-hour 0
  --connections-per-address 0 --guess-failures 0 --device-failures 0 --upload-mb-per-day 0 ${EXTRA_SERVICE_ARGS:-})

devid() { python3 -c 'import random; print("%032X" % random.getrandbits(128))'; }

cat >"$work/send.lua" <<'EOF'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"to":"' .. os.getenv("PARCELO_TO") .. '","content":"a message of the benchmark"}'
EOF
sends_per_s() {  # BASE_URL
  local number
  number=$("$bin/parcelo-phone-sim" --service "$1" --devid "$(devid)" register)
  PARCELO_TO=$number wrk -t2 -c64 -d"${wrk_seconds}s" -s "$work/send.lua" "$1/api/send" |
    awk '/Requests\/sec/ {printf "%.0f", $2}'
}

# 1. One instance on SQLite.
port=$(free_port)
"$bin/parcelo-service" --listen "127.0.0.1:$port" --data "$work/single" "${limits[@]}" >"$work/single.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do curl -fs "http://127.0.0.1:$port/api/config" >/dev/null 2>&1 && break; sleep 0.1; done
echo "single_sends_per_s=$(sends_per_s "http://127.0.0.1:$port")"
kill "${pids[0]}"; wait "${pids[0]}" 2>/dev/null || true
pids=()

# 2. Three on PostgreSQL behind HAProxy. HAProxy takes two descriptors a stream, so its share of
# the process limit is what caps the crowd.
maxconn=$(( ($(ulimit -Hn) - 200) / 2 ))
bash "$root/scripts/cluster.sh" "$build" --port 0 --per-address-cap 100000 --maxconn "$maxconn" -- "${limits[@]}" \
  >"$work/cluster.out" 2>&1 &
cluster_pid=$!
for _ in $(seq 1 600); do grep -q "cluster: ready" "$work/cluster.out" && break; sleep 0.1; done
grep -q "cluster: ready" "$work/cluster.out" || { cat "$work/cluster.out" >&2; exit 1; }
proxy=$(sed -n 's/^cluster: open //p' "$work/cluster.out")
mapfile -t instances < <(sed -n 's/^cluster: instance=\([^ ]*\) pid=\([0-9]*\).*/\1 \2/p' "$work/cluster.out")
echo "cluster_sends_per_s=$(sends_per_s "$proxy")"

python3 - "$bin/parcelo-phone-sim" "${instances[0]% *}" "${instances[1]% *}" <<'EOF'
import http.client, json, random, subprocess, sys, time, urllib.request
sim, holder, sender = sys.argv[1:4]
devid = "%032X" % random.getrandbits(128)
run = lambda base, *a: subprocess.run([sim, "--service", base, "--devid", devid, *a], check=True,
                                      capture_output=True, text=True).stdout.strip()
number = run(holder, "register")
req = urllib.request.Request(holder + "/push/register", data=b"{}", method="POST")
token = json.loads(urllib.request.urlopen(req).read())["token"]
run(holder, "bind", token)
host, port = holder.split("//")[1].split(":")
stream = http.client.HTTPConnection(host, int(port))
stream.request("GET", "/push/listen?token=" + token)
fp = stream.getresponse().fp
fp.readline()
host, port = sender.split("//")[1].split(":")
send = http.client.HTTPConnection(host, int(port))
body = json.dumps({"to": number, "content": "ping"}).encode()
samples = []
for _ in range(300):
    started = time.perf_counter()
    send.request("POST", "/api/send", body=body, headers={"Content-Type": "application/json"})
    msgid = json.loads(send.getresponse().read())["msgid"]
    while True:
        line = fp.readline().decode()
        if line.startswith("id: ") and int(line[4:]) == msgid:
            break
    samples.append((time.perf_counter() - started) * 1000)
    run(holder, "pull")
samples.sort()
print("cross_push_p50_ms=%.2f" % samples[len(samples) // 2])
print("cross_push_p99_ms=%.2f" % samples[int(len(samples) * 0.99) - 1])
EOF

# 3 and 4. The crowd through HAProxy, then one instance killed.
proxy_port=${proxy##*:}
timeline=()
[ "${TIMELINE:-0}" = 1 ] && timeline=(--timeline)
"$bin/push_crowd" --port "$proxy_port" --phones "$phones" --workers 16 --per-address 40 "${timeline[@]}" \
  >"$work/crowd.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 3000); do
  grep -q '^held_seconds=' "$work/crowd.out" && break
  kill -0 "${pids[0]}" 2>/dev/null || break
  sleep 0.2
done
held=$(sed -n 's/^streams_held=//p' "$work/crowd.out" | tail -1)
echo "cluster_listeners_held=${held:-0}"
echo "cluster_phones_asked=$phones"
victim=${instances[0]#* }
haproxy_log="$(dirname "$(sed -n 's/^cluster: haproxy pid=[0-9]* config=//p' "$work/cluster.out")")/haproxy.log"
if [ "${TIMELINE:-0}" = 1 ]; then
  tail -n0 -F --pid=$$ "$haproxy_log" 2>/dev/null |
    while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done >"$work/haproxy.ts" &
  sleep 0.2
fi
killed_at=$(date +%s.%N)
kill -9 "$victim"
for _ in $(seq 1 600); do grep -q '^reheld_seconds=' "$work/crowd.out" && break; sleep 0.1; done
echo "failover_s=$(sed -n 's/^reheld_seconds=//p' "$work/crowd.out" | tail -1)"
if [ "${TIMELINE:-0}" = 1 ]; then
  grep '^timeline_s=' "$work/crowd.out" >&2 || true
  # HAProxy's messages, with the seconds from the kill to when each reached its log.
  grep -v '^[0-9.]* <' "$work/haproxy.ts" | awk -v k="$killed_at" '{ t = $1; $1 = ""; printf "haproxy_s=%.2f%s\n", t - k, $0 }' >&2 || true
fi
