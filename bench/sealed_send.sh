#!/usr/bin/env bash
# A file (200 MB of random bytes) from the send page in headless chromium to a file on the device's
# disk, sealed against plain, end to end on loopback, in one run: the service, the command-line
# client as the device (it publishes its key when it registers; for the plain send the page is told
# of no key, as for a device that never published one), the page's upload and send, then the
# device's pull and get (download, and for the sealed file its decryption). Then the client's
# decryption on its own against `cat` of the same file. Prints key=value figures: seconds, the
# sealed/plain ratio of the whole road, and MB/s.
#
#   bench/sealed_send.sh [BUILD_DIR]        SIZE_MB=200 by default
set -euo pipefail
build=${1:-build}
bin="$build/bin"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
# sealed_decrypt is one of bench/tools: the build folder needs -DPARCELO_BENCH=ON.
cmake --build "$build" --target parcelo-service parcelo sealed_decrypt >/dev/null
[ -d "$here/../tests/web/node_modules/playwright-core" ] || { echo "run scripts/install-deps.sh test first (playwright-core)" >&2; exit 1; }
size_mb=${SIZE_MB:-200}

work=$(mktemp -d /tmp/sealed-send.XXXXXX)
cleanup() {
  set +e
  stop_service
  rm -rf "$work"
}
trap cleanup EXIT

head -c $((size_mb * 1024 * 1024)) /dev/urandom >"$work/file.bin"
start_service 0 "$work/data" "$work/service.log" --max-resumable-mb $((size_mb * 2 + 16)) \
  --upload-mb-per-day $((size_mb * 8)) --web-sends-per-minute 0 --uploads-per-minute 0
base="http://127.0.0.1:$service_port"
export ORVIX_PARCELO_HOME="$work/phone" ORVIX_PARCELO_SERVICE_HOST="$base" ORVIX_PARCELO_UPLOAD_HOST="$base" \
  ORVIX_PARCELO_WEB_ADDRESS="$base/" ORVIX_PARCELO_HWADDR=02:00:5e:00:be:01
"$bin/parcelo" register >/dev/null
number=$("$bin/parcelo" number | head -n 1 | awk '{ print $NF }')

now() { date +%s.%N; }
calc() { python3 -c "print($1)"; }
# query SQL: one value from the service's database.
query() { python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute(sys.argv[2]).fetchone()[0])' "$work/data/service.sqlite" "$1"; }
# The device takes the newest message and saves its file; prints the seconds it took.
receive() {
  local into=$1 started id
  mkdir -p "$into"
  started=$(now)
  "$bin/parcelo" pull >/dev/null
  id=$("$bin/parcelo" list --json | head -n 1 | python3 -c 'import json, sys; print(json.loads(sys.stdin.readline())["id"])')
  "$bin/parcelo" get "$id" --to "$into" >"$work/saved" 2>/dev/null
  calc "$(now) - $started"
  cmp -s "$(cat "$work/saved")" "$work/file.bin" || { echo "the received file differs from the one sent" >&2; exit 1; }
}

declare -A total
for kind in plain sealed; do
  page=$(node "$here/tools/sealed_send.mjs" "$base" "$number" "$work/file.bin" "$kind" | sed -n "s/^page_${kind}_s=//p")
  device=$(receive "$work/received-$kind")
  total[$kind]=$(calc "$page + $device")
  printf 'page_%s_s=%.2f\ndevice_%s_s=%.2f\nend_to_end_%s_s=%.2f\n' "$kind" "$page" "$kind" "$device" "$kind" "${total[$kind]}"
done
printf 'size_mb=%d\nsealed_over_plain=%.3f\n' "$size_mb" "$(calc "${total[sealed]} / ${total[plain]}")"

# The client's decryption alone, of the service's stored copy of the sealed file, against cat
# copying the same file to the same disk.
id=$("$bin/parcelo" list --json | head -n 1 | python3 -c 'import json, sys; print(json.loads(sys.stdin.readline())["id"])')
hash=$(query "SELECT file_hash FROM messages WHERE id = $id AND sealed = 1")
query "SELECT envelope FROM messages WHERE id = $id" >"$work/envelope"
encrypted="$work/data/files/${hash:0:2}/$hash"
[ -f "$encrypted" ] || { echo "no stored sealed file for message $id" >&2; exit 1; }
sync
"$bin/sealed_decrypt" "$work/phone/sealing.key" "$work/envelope" "$encrypted" "$work/decrypted.bin"
cmp -s "$work/decrypted.bin" "$work/file.bin" || { echo "the decrypted file differs" >&2; exit 1; }
rm -f "$work/decrypted.bin"
started=$(now)
cat "$encrypted" >"$work/copied.bin"
cat_s=$(calc "$(now) - $started")
printf 'cat_s=%.3f\ncat_mb_per_s=%.1f\n' "$cat_s" "$(calc "$size_mb / $cat_s")"
