#!/usr/bin/env bash
# `make run`: starts the reference service with its data under the profile, prints the address of
# the web front end, starts the window client too when it is built and a display is available,
# and keeps running until interrupted (Ctrl-C).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${PARCELO_BUILD_DIR:-build}
listen=${PARCELO_LISTEN:-127.0.0.1:8080}
profile=${ORVIX_PARCELO_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/OrvixParcelo}
data="$profile/service"
mkdir -p "$data" && chmod 700 "$profile" "$data"

if [ ! -x "$build/bin/parcelo-service" ]; then
  echo "run: $build/bin/parcelo-service is not built (make build)" >&2
  exit 1
fi

pids=()
stop() {
  trap - INT TERM EXIT
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop INT TERM EXIT

"$build/bin/parcelo-service" --listen "$listen" --data "$data" &
service=$!
pids+=("$service")

# Wait until it answers (or has died, for example because the port is taken).
for _ in $(seq 1 100); do
  if curl -fsS "http://$listen/api/config" >/dev/null 2>&1; then break; fi
  if ! kill -0 "$service" 2>/dev/null; then
    echo "run: parcelo-service did not start (is $listen in use? set PARCELO_LISTEN=host:port)" >&2
    exit 1
  fi
  sleep 0.1
done

cat <<TEXT

  Web front end:        http://$listen/
  Photos from phones:   http://$listen/photos.html
  Service data:         $data

  Try the client from another terminal (its own profile, pointed at this service):
    export ORVIX_PARCELO_HOME=/tmp/parcelo-phone
    $build/bin/parcelo --service-host $listen register     # prints your express number
    # send a text or a file to that number on the web page, then:
    $build/bin/parcelo --service-host $listen pull
    $build/bin/parcelo list
    $build/bin/parcelo --service-host $listen get <message id> --to ~/Downloads
    $build/bin/parcelo --service-host $listen --upload-host $listen send-photo picture.jpg

TEXT

if [ -x "$build/bin/orvix-parcelo" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "  Starting the client: $build/bin/orvix-parcelo"
  "$build/bin/orvix-parcelo" &
  pids+=("$!")
fi
echo "  Ctrl-C stops everything."
wait "$service"
