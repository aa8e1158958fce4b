#!/usr/bin/env bash
# The service on several instances, tried on one machine: a throwaway PostgreSQL cluster (a
# temporary folder, a Unix socket only), INSTANCES parcelo-service processes on loopback ports
# sharing that database and one --data folder, and HAProxy in front of them. Prints the address to
# open; Ctrl-C (or SIGTERM) stops all of it and removes the folder.
#
#   scripts/cluster.sh [BUILD_DIR] [--port PORT] [--instances N] [--per-address-cap N]
#                      [--maxconn N] [--tls] [-- SERVICE-OPTIONS...]
#
# PORT is HAProxy's (default 8088; 0 picks a free one); the instances take free ports. --tls makes
# a test CA and a certificate for 127.0.0.1 and localhost on the spot and HAProxy serves https with
# it (the CA's file is printed). Options after -- go to every instance. The lines starting with "cluster:" say what runs where, for the
# tests and the benchmark that drive it; "cluster: ready" comes last.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
port=8088
instances=3
cap=200
maxconn=4000
tls=0
service_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --port) port="$2"; shift 2 ;;
    --instances) instances="$2"; shift 2 ;;
    --per-address-cap) cap="$2"; shift 2 ;;
    --maxconn) maxconn="$2"; shift 2 ;;
    --tls) tls=1; shift ;;
    --) shift; service_args=("$@"); break ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "cluster.sh: unknown option $1" >&2; exit 2 ;;
    *) build="$(cd "$1" && pwd)"; shift ;;
  esac
done

service="$build/bin/parcelo-service"
[ -x "$service" ] || { echo "cluster.sh: no $service (build the parcelo-service target first)" >&2; exit 1; }
pgbin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
[ -n "$pgbin" ] || { echo "cluster.sh: PostgreSQL is not installed (scripts/install-deps.sh test)" >&2; exit 1; }
command -v haproxy >/dev/null || { echo "cluster.sh: HAProxy is not installed (scripts/install-deps.sh test)" >&2; exit 1; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
[ "$port" = 0 ] && port="$(free_port)"

work="$(mktemp -d /tmp/parcelo-cluster.XXXXXX)"
chmod 755 "$work"
pgdata="$work/pg"
sock="$work/sock"
mkdir -p "$pgdata" "$sock" "$work/data"
# PostgreSQL refuses to run as root: as root (CI) the database belongs to Debian's postgres user.
as_db=()
if [ "$(id -u)" = 0 ]; then
  chown postgres: "$pgdata" "$sock"
  as_db=(runuser -u postgres --)
fi
dbuser="$(id -un)"
[ "$(id -u)" = 0 ] && dbuser=postgres

pids=()
stopped=0
stop_all() {
  [ "$stopped" = 1 ] && return
  stopped=1
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  "${as_db[@]}" "$pgbin/pg_ctl" -D "$pgdata" -m fast -w stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap 'stop_all; exit 0' INT TERM
trap stop_all EXIT

"${as_db[@]}" "$pgbin/initdb" -D "$pgdata" -U "$dbuser" -A trust --no-sync >"$work/initdb.log" 2>&1 ||
  { cat "$work/initdb.log" >&2; exit 1; }
# No TCP at all; durability is not the point of a throwaway cluster. Enough connections for every
# instance's pool and listener.
"${as_db[@]}" "$pgbin/pg_ctl" -D "$pgdata" -l "$sock/postgres.log" -w \
  -o "-c listen_addresses='' -k $sock -c fsync=off -c synchronous_commit=off -c max_connections=200" start >/dev/null
"${as_db[@]}" "$pgbin/createdb" -h "$sock" -U "$dbuser" parcelo
url="postgresql:///parcelo?host=$sock&user=$dbuser"
echo "cluster: postgres=$url"
echo "cluster: pgdata=$pgdata"
echo "cluster: data=$work/data"

scheme=http
curl_ca=()
bind="bind 127.0.0.1:$port"
if [ "$tls" = 1 ]; then
  command -v openssl >/dev/null || { echo "cluster.sh: --tls needs openssl" >&2; exit 1; }
  # A CA of this run only, and the proxy's certificate signed by it; HAProxy wants both halves of
  # its certificate in one file.
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=parcelo cluster test CA" \
    -keyout "$work/ca.key" -out "$work/ca.pem" >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$work/proxy.key" -out "$work/proxy.csr" \
    >/dev/null 2>&1
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    >"$work/proxy.ext"
  openssl x509 -req -in "$work/proxy.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
    -extfile "$work/proxy.ext" -out "$work/proxy.crt" >/dev/null 2>&1
  cat "$work/proxy.crt" "$work/proxy.key" >"$work/proxy.pem"
  scheme=https
  curl_ca=(--cacert "$work/ca.pem")
  bind="bind 127.0.0.1:$port ssl crt $work/proxy.pem ssl-min-ver TLSv1.2"
  echo "cluster: ca=$work/ca.pem"
fi

servers=""
for i in $(seq 1 "$instances"); do
  p="$(free_port)"
  # HAProxy connects from 127.0.0.1 and names the client in X-Forwarded-For.
  "$service" --listen "127.0.0.1:$p" --data "$work/data" --database "$url" --public-url "$scheme://127.0.0.1:$port" \
    --trusted-proxy 127.0.0.1 "${service_args[@]}" >"$work/instance$i.log" 2>&1 &
  pids+=($!)
  echo "cluster: instance=http://127.0.0.1:$p pid=$! log=$work/instance$i.log"
  # Besides the checks, a refused connection marks the instance down at once (a killed instance).
  servers+="    server i$i 127.0.0.1:$p check inter 1s fall 2 rise 1 observe layer4 error-limit 1 on-error mark-down"$'\n'
  for _ in $(seq 1 100); do
    curl -fs "http://127.0.0.1:$p/api/config" >/dev/null 2>&1 && break
    kill -0 "${pids[-1]}" 2>/dev/null || { cat "$work/instance$i.log" >&2; exit 1; }
    sleep 0.1
  done
done

cat >"$work/haproxy.cfg" <<EOF
global
    maxconn $maxconn
    log stderr format short local0 warning

defaults
    mode http
    log global
    option dontlognull
    timeout connect 2s
    timeout client 60s
    timeout server 60s
    # A push stream is a long quiet tunnel once its answer began: it ends when the phone or the
    # service ends it, never on the proxy's idea of idleness (keep-alive lines come every 15 s).
    timeout tunnel 1h
    timeout http-request 10s
    # A refused connection (a killed instance not yet marked down) is tried again on another.
    retries 3
    option redispatch 1

frontend parcelo
    $bind
    # Per-address caps: connections held at once and new ones per ten seconds.
    stick-table type ip size 100k expire 60s store conn_cur,conn_rate(10s)
    tcp-request connection track-sc0 src
    tcp-request connection reject if { sc0_conn_cur gt $cap }
    option forwardfor
    use_backend streams if { path /push/listen }
    default_backend instances

backend instances
    balance roundrobin
    option httpchk GET /api/config
    http-check expect status 200
    http-response set-header X-Served-By %[srv_name]
$servers
backend streams
    # Streams go where the fewest are held, so a restarted instance fills up again.
    balance leastconn
    # An instance being killed may still take a connection for a few milliseconds and then drop it
    # unanswered: opening a stream changes nothing, so it is tried on another instead of reaching
    # the phone as a 502. (Sends and uploads are never tried twice.)
    retry-on conn-failure empty-response
    option httpchk GET /api/config
    http-check expect status 200
    http-response set-header X-Served-By %[srv_name]
$servers
EOF
haproxy -W -db -f "$work/haproxy.cfg" >"$work/haproxy.log" 2>&1 &
pids+=($!)
echo "cluster: haproxy pid=$! config=$work/haproxy.cfg"
for _ in $(seq 1 100); do
  curl -fs "${curl_ca[@]}" "$scheme://127.0.0.1:$port/api/config" >/dev/null 2>&1 && break
  kill -0 "${pids[-1]}" 2>/dev/null || { cat "$work/haproxy.log" >&2; exit 1; }
  sleep 0.1
done
echo "cluster: open $scheme://127.0.0.1:$port"
echo "cluster: ready"
wait "${pids[-1]}"
