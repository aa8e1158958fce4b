#!/usr/bin/env bash
# Download and multipart upload through the HTTP request client against curl, on loopback, in one
# run: nginx (started here with a temporary config) serves a 1 GiB file, a small sink of ours reads
# and discards a 256 MiB form upload. Prints the median wall-time ratios (ours / curl's, 5 runs each)
# and the peak resident set of our program.
set -euo pipefail
build=${1:-build-bench}
tool="$build/bin/http_transfer"
sink="$build/bin/http_sink"
. "$(dirname "$0")/lib.sh"
if [ ! -x "$tool" ] || [ ! -x "$sink" ]; then
  cmake --build "$build" --target http_transfer http_sink >/dev/null
fi
command -v nginx >/dev/null || { echo "nginx is not installed" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 1; }

runs=${RUNS:-5}
work=$(mktemp -d /tmp/transfer-vs-curl.XXXXXX)
chmod 755 "$work"
nginx_pid=""
sink_pid=""
cleanup() {
  set +e
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null; fi
  if [ -n "$sink_pid" ]; then kill "$sink_pid" 2>/dev/null; wait "$sink_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT


mkdir -p "$work/www" "$work/nginx-temp"
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$work/www/big.bin"
chmod 644 "$work/www/big.bin"
head -c $((256 * 1024 * 1024)) /dev/urandom >"$work/upload.bin"

port=$(free_port)
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx-temp/body;
  proxy_temp_path $work/nginx-temp/proxy;
  fastcgi_temp_path $work/nginx-temp/fastcgi;
  uwsgi_temp_path $work/nginx-temp/uwsgi;
  scgi_temp_path $work/nginx-temp/scgi;
  types { application/octet-stream bin; }
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!

"$sink" >"$work/sink.port" &
sink_pid=$!
for _ in $(seq 1 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" 2>/dev/null && [ -s "$work/sink.port" ] && break
  sleep 0.1
done
sink_port=$(cat "$work/sink.port")

now() { date +%s.%N; }
since() { awk -v a="$(now)" -v b="$1" 'BEGIN { print a - b }'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
mib() { awk -v a="$1" 'BEGIN { printf "%.1f", a / 1024 }'; }

download_url="http://127.0.0.1:$port/big.bin"
upload_url="http://127.0.0.1:$sink_port/msg/upload"
ours_down=() curl_down=() ours_up=() curl_up=()
peak_down=0
peak_up=0
for run in $(seq 1 "$runs"); do
  rm -f "$work/ours.bin" "$work/curl.bin"
  start=$(now)
  rss=$("$tool" download "$download_url" "$work/ours.bin" | sed -n 's/^peak_rss_kib=//p')
  ours_down+=("$(since "$start")")
  [ "$rss" -gt "$peak_down" ] && peak_down=$rss
  start=$(now)
  curl -s -f -o "$work/curl.bin" "$download_url"
  curl_down+=("$(since "$start")")
  if [ "$run" = 1 ]; then
    cmp -s "$work/ours.bin" "$work/www/big.bin" || { echo "downloaded file differs from the served file" >&2; exit 1; }
  fi
  rm -f "$work/ours.bin" "$work/curl.bin"

  start=$(now)
  rss=$("$tool" upload "$upload_url" "$work/upload.bin" | sed -n 's/^peak_rss_kib=//p')
  ours_up+=("$(since "$start")")
  [ "$rss" -gt "$peak_up" ] && peak_up=$rss
  start=$(now)
  curl -s -f -o /dev/null -F "mobile=1" -F "attach=@$work/upload.bin;type=application/octet-stream" "$upload_url"
  curl_up+=("$(since "$start")")
done

od=$(printf '%s\n' "${ours_down[@]}" | median)
cd_=$(printf '%s\n' "${curl_down[@]}" | median)
ou=$(printf '%s\n' "${ours_up[@]}" | median)
cu=$(printf '%s\n' "${curl_up[@]}" | median)
echo "download_ours_s=$od download_curl_s=$cd_"
echo "download_ratio=$(div "$od" "$cd_")"
echo "download_peak_rss_mib=$(mib "$peak_down")"
echo "upload_ours_s=$ou upload_curl_s=$cu"
echo "upload_ratio=$(div "$ou" "$cu")"
echo "upload_peak_rss_mib=$(mib "$peak_up")"
