#!/usr/bin/env bash
# Disk used by `parcelo watch --download-dir DIR` for one received file, with the profile and DIR
# on one file system: the reference service is started here, a file of SIZE_MIB (default 1024) is
# sent through its web API, and once watch has saved it the profile and DIR are measured together
# with du, which counts a file with two names once. Prints the file's size, the disk used and their
# ratio (1.0 is one copy).
set -euo pipefail
build=${1:-build}
parcelo=${PARCELO:-$build/bin/parcelo}  # PARCELO=path measures another build of the client
service="$build/bin/parcelo-service"
if [ ! -x "$parcelo" ] || [ ! -x "$service" ]; then
  cmake --build "$build" --target parcelo parcelo-service >/dev/null
fi
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 1; }
size_mib=${SIZE_MIB:-1024}

work=$(mktemp -d "${TMPDIR:-/tmp}/watch-disk-use.XXXXXX")
service_pid=""
watch_pid=""
cleanup() {
  set +e
  if [ -n "$watch_pid" ]; then kill "$watch_pid" 2>/dev/null; wait "$watch_pid" 2>/dev/null; fi
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
"$service" --listen "127.0.0.1:$port" --data "$work/service" --max-file-mb $((size_mib + 16)) --upload-mb-per-day 0 \
  --uploads-per-minute 0 --web-sends-per-minute 0 >"$work/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 1 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.1
done

p() { "$parcelo" --home "$work/home" --service-host "127.0.0.1:$port" "$@"; }
p register >/dev/null
toid=$(p number | head -n 1 | awk '{ print $NF }')

"$parcelo" --home "$work/home" --service-host "127.0.0.1:$port" watch --download-dir "$work/dir" \
  >"$work/watch.out" 2>"$work/watch.err" &
watch_pid=$!
for _ in $(seq 1 300); do
  grep -q "watching for messages" "$work/watch.err" && break
  sleep 0.1
done

head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/big.bin"
file=$(curl -s -f -F "to=$toid" -F "password=" -F "file=@$work/big.bin;type=application/octet-stream" \
  "http://127.0.0.1:$port/api/upload")
hash=$(printf '%s' "$file" | python3 -c 'import json, sys; print(json.load(sys.stdin)["file"]["hash"])')
curl -s -f -H 'content-type: application/json' \
  -d "{\"to\":\"$toid\",\"password\":\"\",\"content\":\"big\",\"signature\":\"\",\"file\":{\"hash\":\"$hash\",\"name\":\"big.bin\"}}" \
  "http://127.0.0.1:$port/api/send" >/dev/null

saved="$work/dir/big.bin"
for _ in $(seq 1 6000); do
  grep -qxF "$saved" "$work/watch.out" && break
  sleep 0.1
done
grep -qxF "$saved" "$work/watch.out" || { echo "watch did not save the file:" >&2; cat "$work/watch.err" >&2; exit 1; }
kill "$watch_pid"
wait "$watch_pid" || true
watch_pid=""
cmp -s "$saved" "$work/big.bin" || { echo "the saved file differs from the sent one" >&2; exit 1; }

file_bytes=$(stat -c %s "$work/big.bin")
sync
used_bytes=$(du -s -B1 -c "$work/home" "$work/dir" | tail -n 1 | cut -f 1)
echo "file_bytes=$file_bytes"
echo "disk_used_bytes=$used_bytes"
echo "disk_used_ratio=$(awk -v a="$used_bytes" -v b="$file_bytes" 'BEGIN { printf "%.3f", a / b }')"
