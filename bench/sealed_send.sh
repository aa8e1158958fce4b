#!/usr/bin/env bash
# A file (200 MB of random bytes) from the send page in headless chromium to a file on the device's
# disk, sealed against plain, end to end on loopback, in one run. The device is registered through
# the phone's API (parcelo-phone-sim) with a key pair made by the client's own code and published;
# for the plain send the page is told of no key, as for a device that never published one. Each
# road: the page's upload and send (click to confirmation), then the device's pull, the download of
# the stored file to disk (curl), and for the sealed file its decryption into place by the client's
# decryptor (SealedFileDecryptor). Then that decryption on its own against `cat` of the same file.
# Prints key=value figures: seconds, the sealed/plain ratio of the whole road, and MB/s.
#
#   bench/sealed_send.sh [BUILD_DIR]        SIZE_MB=200 by default; BUILD_DIR built with
#                                           -DPARCELO_BENCH=ON (for bench/tools/sealed_decrypt)
set -euo pipefail
build=${1:-build-bench}
bin="$build/bin"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
cmake --build "$build" --target parcelo-service parcelo-phone-sim sealed_decrypt >/dev/null
[ -d "$here/../tests/web/node_modules/playwright-core" ] || { echo "run scripts/install-deps.sh test first (playwright-core)" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 1; }
size_mb=${SIZE_MB:-200}

work=$(mktemp -d /tmp/sealed-send.XXXXXX)
cleanup() {
  set +e
  stop_service
  rm -rf "$work"
}
trap cleanup EXIT

# Nothing in a timed stretch starts an interpreter: on a busy machine that alone takes a second.
now() { date +%s%N; }
seconds() { printf '%d.%09d' $(($1 / 1000000000)) $(($1 % 1000000000)); }
calc() { python3 -c "print($1)"; }
# field NAME: the member NAME (a string of base64 or an address) of the one message pulled.
field() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p"; }

head -c $((size_mb * 1024 * 1024)) /dev/urandom >"$work/file.bin"
plain_hash=$(sha256sum "$work/file.bin" | cut -c1-64)
start_service 0 "$work/data" "$work/service.log" --max-resumable-mb $((size_mb * 2 + 16)) \
  --upload-mb-per-day $((size_mb * 8)) --web-sends-per-minute 0 --uploads-per-minute 0
base="http://127.0.0.1:$service_port"
phone() { "$bin/parcelo-phone-sim" --service "$base" --devid 5EA15EA15EA15EA15EA15EA15EA15EA1 "$@"; }
number=$(phone register)
phone pubkey "$("$bin/sealed_decrypt" --make-key "$work/sealing.key")" >/dev/null

# The device takes the message and puts its file on disk; prints the seconds it took.
receive() {
  local kind=$1 started pulled
  started=$(now)
  pulled=$(phone pull)
  if [ "$kind" = sealed ]; then
    curl -sf -o "$work/download-$kind" "$(field fileurl <<<"$pulled")"
  else
    # The simulator prints a plain file's name and size only; its address is its hash's.
    curl -sf -o "$work/download-$kind" "$base/files/$plain_hash"
  fi
  if [ "$kind" = sealed ]; then
    field envelope <<<"$pulled" >"$work/envelope"
    "$bin/sealed_decrypt" "$work/sealing.key" "$work/envelope" "$work/download-$kind" "$work/received-$kind" >"$work/decrypt-figures"
  else
    mv "$work/download-$kind" "$work/received-$kind"
  fi
  seconds $(($(now) - started))
  cmp -s "$work/received-$kind" "$work/file.bin" || { echo "the $kind file on disk differs from the one sent" >&2; exit 1; }
}

declare -A total
for kind in plain sealed; do
  page=$(node "$here/tools/sealed_send.mjs" "$base" "$number" "$work/file.bin" "$kind" | sed -n "s/^page_${kind}_s=//p")
  device=$(receive "$kind")
  total[$kind]=$(calc "$page + $device")
  printf 'page_%s_s=%.2f\ndevice_%s_s=%.2f\nend_to_end_%s_s=%.2f\n' "$kind" "$page" "$kind" "$device" "$kind" "${total[$kind]}"
done
printf 'size_mb=%d\nsealed_over_plain=%.3f\n' "$size_mb" "$(calc "${total[sealed]} / ${total[plain]}")"

# The client's decryption alone (measured inside the sealed road above), against cat copying the
# same encrypted file to the same disk.
cat "$work/decrypt-figures"
sync
started=$(now)
cat "$work/download-sealed" >"$work/copied.bin"
cat_s=$(seconds $(($(now) - started)))
printf 'cat_s=%.3f\ncat_mb_per_s=%.1f\n' "$cat_s" "$(calc "$size_mb / $cat_s")"
