#!/usr/bin/env bash
# The service under load, against the parcelo-service program itself on loopback, in one run:
#   1. small API answers (/api/config) under 64 keep-alive connections (wrk, 10 s), against nginx
#      serving the same bytes as a static file in the same script: rate, p99, ratio of rates;
#   2. a 4 GiB upload streamed to disk: the service's peak resident set against its idle one;
#   3. 230 slow connections trickling a header line every 3 s: how long ordinary requests take meanwhile;
#   4. a crowd of phones (push_crowd): registrations per second, all of them holding a push stream
#      (resident set and threads of the service), push latency with them connected
#      (push_latency_bench), and after a restart of the service, the time until all hold again;
#   5. the streams at scale, every figure in one go: STREAMS (19,000) phones, 40 to a loopback address,
#      all holding a stream; resident memory per stream over the service with the same phones known
#      and no stream open, and what the kernel keeps per socket beside it; push latency (1,000
#      sends), /api/config p99 and the same bytes from nginx under 64 keep-alive connections, all
#      while they are held; the longest keep-alive tick; a restart with all of them reconnecting on
#      the phones' own back-off (time until all held, streams refused for good); what the crowd
#      itself cost. Each group of figures comes with the load average it was taken at.
# Prints key=value lines.
#   bash bench/service-at-scale.sh BUILD_DIR     (PHONES=10000 STREAMS=19000 UPLOAD_GIB=4 WRK_SECONDS=10
#                                                 PARTS="1 2 3 4 5")
set -euo pipefail
build=${1:-build-bench}
bin="$build/bin"
phones=${PHONES:-10000}
upload_gib=${UPLOAD_GIB:-4}
wrk_seconds=${WRK_SECONDS:-10}
streams=${STREAMS:-19000}
parts=" ${PARTS:-1 2 3 4 5} "
wanted() { [[ "$parts" == *" $1 "* ]]; }
. "$(dirname "$0")/lib.sh"
# The crowd's tools are benchmark targets: only the part that uses them needs a benchmark build.
tools="parcelo-service"
if wanted 4 || wanted 5; then tools="$tools push_crowd push_latency_bench"; fi
for tool in $tools; do
  [ -x "$bin/$tool" ] || cmake --build "$build" --target "$tool" >/dev/null
done
for cmd in wrk nginx curl python3; do
  command -v "$cmd" >/dev/null || { echo "$cmd is not installed" >&2; exit 1; }
done

work=$(mktemp -d /tmp/service-at-scale.XXXXXX)
chmod 755 "$work"
service_pid=""
nginx_pid=""
crowd_pid=""
cleanup() {
  set +e
  for pid in $crowd_pid $service_pid $nginx_pid; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

rss_mib() { awk '/VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }
rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
load() { cut -d' ' -f1 /proc/loadavg; }
threads() { awk '/Threads/ {print $2}' "/proc/$1/status"; }

# Every limit off; a restart comes back on the same port, where the crowd reconnects.
port=0
data="$work/data"
start_ours() {
  start_service "$port" "$data" "$work/service.log" --web "$work/www" \
    --web-sends-per-minute 0 --device-requests-per-minute 0 --uploads-per-minute 0 --registrations-per-hour 0 \
    --connections-per-address 0 --guess-failures 0 --device-failures 0 --upload-mb-per-day 0 \
    --max-file-mb $((upload_gib * 1024 + 16))
  port=$service_port
}
mkdir -p "$work/www" "$work/nginx-temp"
start_ours

# nginx serving what /api/config answers, as a static file.
start_nginx() {
curl -fsS "http://127.0.0.1:$port/api/config" >"$work/www/config.json"
chmod 644 "$work/www/config.json"
nginx_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 10000000;
  client_body_temp_path $work/nginx-temp/body;
  proxy_temp_path $work/nginx-temp/proxy;
  fastcgi_temp_path $work/nginx-temp/fastcgi;
  uwsgi_temp_path $work/nginx-temp/uwsgi;
  scgi_temp_path $work/nginx-temp/scgi;
  types { application/json json; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
sleep 0.5
}
wrk_figures() {  # prints "rate p99_ms"
  wrk -t2 -c64 -d"${wrk_seconds}s" --latency "$1" | python3 -c '
import re, sys
text = sys.stdin.read()
rate = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
m = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", text)
p99 = float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]
print(f"{rate:.0f} {p99:.2f}")'
}

# 1. Small answers: ours, then nginx with the same bytes.
if wanted 1; then
start_nginx
read -r ours_rate ours_p99 < <(wrk_figures "http://127.0.0.1:$port/api/config")
read -r nginx_rate nginx_p99 < <(wrk_figures "http://127.0.0.1:$nginx_port/config.json")
kill "$nginx_pid"; wait "$nginx_pid" 2>/dev/null || true; nginx_pid=""
echo "api_config_rate=$ours_rate"
echo "api_config_p99_ms=$ours_p99"
echo "nginx_same_bytes_rate=$nginx_rate"
echo "nginx_same_bytes_p99_ms=$nginx_p99"
python3 -c "print(f'api_config_rate_vs_nginx={$ours_rate / $nginx_rate:.2f}')"

fi
# 2. A large upload, streamed to disk: the resident set is sampled while it arrives.
if wanted 2; then
idle_rss=$(rss_mib "$service_pid")
truncate -s "${upload_gib}G" "$work/upload.bin"
(
  peak=0
  while kill -0 "$service_pid" 2>/dev/null && [ ! -f "$work/upload.done" ]; do
    now=$(awk '/VmRSS/ {print $2}' "/proc/$service_pid/status")
    [ "$now" -gt "$peak" ] && peak=$now
    sleep 0.2
  done
  echo "$peak" >"$work/upload.peak"
) &
sampler=$!
upload_start=$(date +%s.%N)
curl -fsS -o /dev/null -F "Filename=upload.bin" -F "attach=@$work/upload.bin;type=application/octet-stream" \
  "http://127.0.0.1:$port/msg/upload"
upload_end=$(date +%s.%N)
touch "$work/upload.done"
wait "$sampler"
rm -f "$work/upload.bin"
echo "upload_gib=$upload_gib"
echo "upload_seconds=$(python3 -c "print(f'{$upload_end - $upload_start:.1f}')")"
echo "upload_idle_rss_mib=$idle_rss"
echo "upload_peak_rss_mib=$(python3 -c "print(f'{$(cat "$work/upload.peak") / 1024:.1f}')")"

fi
# 3. Slow heads: 230 connections, one header line every 3 s, while ordinary requests go on.
if wanted 3; then
python3 - "$port" <<'PY' >"$work/slow.out"
import socket, sys, threading, time, urllib.request
port = int(sys.argv[1])
socks = []
for i in range(230):
    s = socket.socket()
    s.bind((f"127.0.0.{2 + i % 8}", 0))
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET /api/config HTTP/1.1\r\nHost: x\r\n")
    socks.append(s)
stop = False
def trickle():
    n = 0
    while not stop:
        time.sleep(3)
        for s in socks:
            try:
                s.sendall(b"X-Slow-%d: 1\r\n" % n)
            except OSError:
                pass
        n += 1
threading.Thread(target=trickle, daemon=True).start()
times = []
for _ in range(50):
    t = time.monotonic()
    urllib.request.urlopen(f"http://127.0.0.1:{port}/api/config", timeout=30).read()
    times.append((time.monotonic() - t) * 1000)
    time.sleep(0.2)
stop = True
alive = 0
for s in socks:
    s.settimeout(0.01)
    try:
        alive += 1 if s.recv(1) != b"" else 0
    except socket.timeout:
        alive += 1
    except OSError:
        pass
times.sort()
print(f"slow_connections_open_at_end={alive}")
print(f"during_slow_requests_p50_ms={times[len(times) // 2]:.2f}")
print(f"during_slow_requests_max_ms={times[-1]:.2f}")
PY
cat "$work/slow.out"

fi
# 4. The crowd: registrations, held streams, push latency with them connected, a restart.
if wanted 4; then
: >"$work/crowd.out"
"$bin/push_crowd" --port "$port" --phones "$phones" --workers 16 --per-address 40 >"$work/crowd.out" 2>&1 &
crowd_pid=$!
for _ in $(seq 1 1200); do
  grep -q '^held_seconds=' "$work/crowd.out" && break
  kill -0 "$crowd_pid" 2>/dev/null || break
  sleep 0.5
done
grep -E '^(phones_registered|registrations_per_second|held_seconds|streams_held)=' "$work/crowd.out" || true
echo "listeners_rss_mib=$(rss_mib "$service_pid")"
echo "listeners_threads=$(threads "$service_pid")"
QT_QPA_PLATFORM=offscreen "$bin/push_latency_bench" --url "http://127.0.0.1:$port" --count "${PUSH_LATENCY_COUNT:-300}" |
  sed -n 's/.*send answered -> payload at PushService: p50 \([0-9.]*\) ms  p99 \([0-9.]*\) ms.*/push_latency_with_listeners_p50_ms=\1\npush_latency_with_listeners_p99_ms=\2/p'

stop_service
start_ours
for _ in $(seq 1 600); do
  grep -q '^reheld_seconds=' "$work/crowd.out" && break
  sleep 0.2
done
grep -E '^reheld_seconds=' "$work/crowd.out" || echo "reheld_seconds=not within 120 s"
echo "listeners_rss_mib_after_restart=$(rss_mib "$service_pid")"
kill "$crowd_pid"; wait "$crowd_pid" 2>/dev/null || true; crowd_pid=""
fi

# 5. The streams at scale, every figure of them in one run.
if wanted 5; then
# A fresh service on a fresh port and data folder: its resident set with the phones known and no
# stream open is the base the streams are measured over.
stop_service
port=0
data="$work/data5"
start_ours
# What the kernel's slabs hold per socket: the objects of a TCP socket, its inode, file and epoll entry.
slab_bytes() {
  awk '$1 == "TCP" || $1 == "sock_inode_cache" || $1 == "filp" || $1 == "eventpoll_epi" {sum += $2 * $4} END {print sum}' /proc/slabinfo 2>/dev/null || echo 0
}
tcp_sockets() { awk '/^TCP:/ {print $3}' /proc/net/sockstat; }
: >"$work/crowd5.out"
"$bin/push_crowd" --port "$port" --phones "$streams" --workers 16 --per-address 40 --pause 8 --storm-window 60 \
  >"$work/crowd5.out" 2>&1 &
crowd_pid=$!
for _ in $(seq 1 2400); do
  grep -q '^phones_registered=' "$work/crowd5.out" && break
  kill -0 "$crowd_pid" 2>/dev/null || break
  sleep 0.25
done
sleep 4  # inside the crowd's pause: registrations done, no stream open yet
base_kib=$(rss_kib "$service_pid")
base_slab=$(slab_bytes)
base_sockets=$(tcp_sockets)
for _ in $(seq 1 1200); do
  grep -q '^held_seconds=' "$work/crowd5.out" && break
  kill -0 "$crowd_pid" 2>/dev/null || break
  sleep 0.5
done
sleep 3
held_kib=$(rss_kib "$service_pid")
held_slab=$(slab_bytes)
held_sockets=$(tcp_sockets)
grep -E '^(phones_registered|crowd_addresses|held_seconds|streams_held|open_refusals)=' "$work/crowd5.out" || true
held=$(sed -n 's/^streams_held=//p' "$work/crowd5.out")
held=${held:-0}
echo "streams_goal=$streams"
echo "streams_service_threads=$(threads "$service_pid")"
echo "streams_base_rss_mib=$(python3 -c "print(f'{$base_kib / 1024:.1f}')")"
echo "streams_held_rss_mib=$(python3 -c "print(f'{$held_kib / 1024:.1f}')")"
python3 -c "print(f'rss_per_stream_kib={($held_kib - $base_kib) / max($held, 1):.2f}')"
# Both ends of every stream are sockets of this machine: the kernel's share is per socket.
python3 -c "print(f'kernel_slab_per_socket_kib={($held_slab - $base_slab) / 1024 / max($held_sockets - $base_sockets, 1):.2f}')"
echo "kernel_tcp_buffer_pages=$(awk '/^TCP:/ {print $NF}' /proc/net/sockstat)"
echo "rss_per_stream_load=$(load)"

# The crowd's own cost while it holds them: CPU over a quiet minute's share, and its resident set.
crowd_ticks() { awk '{print $14 + $15}' "/proc/$crowd_pid/stat"; }
t0=$(crowd_ticks); s0=$(date +%s.%N)

QT_QPA_PLATFORM=offscreen "$bin/push_latency_bench" --url "http://127.0.0.1:$port" --count 1000 |
  sed -n -e 's/.*send answered -> payload at PushService: p50 \([0-9.]*\) ms  p99 \([0-9.]*\) ms.*/push_latency_held_p50_ms=\1\npush_latency_held_p99_ms=\2/p' \
    -e 's/.*send started  -> payload at PushService: p50 \([0-9.]*\) ms  p99 \([0-9.]*\) ms.*/push_request_to_payload_held_p50_ms=\1\npush_request_to_payload_held_p99_ms=\2/p'
echo "push_latency_held_load=$(load)"

start_nginx
read -r ours_rate ours_p99 < <(wrk_figures "http://127.0.0.1:$port/api/config")
read -r nginx_rate nginx_p99 < <(wrk_figures "http://127.0.0.1:$nginx_port/config.json")
kill "$nginx_pid"; wait "$nginx_pid" 2>/dev/null || true; nginx_pid=""
echo "api_config_held_rate=$ours_rate"
echo "api_config_held_p99_ms=$ours_p99"
echo "nginx_held_rate=$nginx_rate"
echo "nginx_held_p99_ms=$nginx_p99"
python3 -c "print(f'small_answers_rate_vs_nginx={$ours_rate / $nginx_rate:.2f}'); print(f'small_answers_p99_vs_nginx={$ours_p99 / $nginx_p99:.2f}')"
echo "small_answers_load=$(load)"

t1=$(crowd_ticks); s1=$(date +%s.%N)
hz=$(getconf CLK_TCK)
python3 -c "print(f'crowd_cpu_share_holding={($t1 - $t0) / $hz / ($s1 - $s0):.3f}')"
echo "crowd_rss_mib=$(rss_mib "$crowd_pid")"

# The storm: the service restarts on the same port; every phone reconnects on its own back-off.
stop_service
grep -E '^parcelo-service: longest keep-alive tick' "$work/service.log" |
  sed 's/^parcelo-service: longest keep-alive tick \([0-9.]*\) ms, \([0-9.]*\) ms.*/keepalive_longest_tick_ms=\1\nkeepalive_longest_tick_cpu_ms=\2/' || true
echo "keepalive_tick_load=$(load)"
start_ours
for _ in $(seq 1 400); do
  grep -q '^reheld_seconds=' "$work/crowd5.out" && break
  sleep 0.25
done
grep -E '^(reheld_seconds|storm_refusals|refused_for_good|crowd_cpu_seconds_open|crowd_cpu_seconds_storm)=' "$work/crowd5.out" || true
grep -q '^reheld_seconds=never' "$work/crowd5.out" || echo "refused_for_good=0"
echo "storm_load=$(load)"
echo "streams_held_rss_mib_after_storm=$(rss_mib "$service_pid")"
kill "$crowd_pid"; wait "$crowd_pid" 2>/dev/null || true; crowd_pid=""
fi
