#!/usr/bin/env bash
# `make run`: starts the reference service with its data under the profile, prints the address of
# the web front end and a tour of the command-line client against it, starts the window client
# too when it is built and a display is available, and keeps running until interrupted (Ctrl-C).
#
#   PARCELO_LISTEN=host:port        where the service listens (default 127.0.0.1:8080)
#   PARCELO_SERVICE_ARGS="..."      more options for parcelo-service, for example its limits:
#                                   PARCELO_SERVICE_ARGS="--max-resumable-mb 8192 --uploads-per-minute 0"
#                                   (build/bin/parcelo-service --help lists them with their defaults)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${PARCELO_BUILD_DIR:-build}
listen=${PARCELO_LISTEN:-127.0.0.1:8080}
profile=${ORVIX_PARCELO_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/OrvixParcelo}
data="$profile/service"
mkdir -p "$data" && chmod 700 "$profile" "$data"
read -r -a service_args <<<"${PARCELO_SERVICE_ARGS:-}"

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

log="$data/service.log"
"$build/bin/parcelo-service" --listen "$listen" --data "$data" "${service_args[@]}" >"$log" 2>&1 &
service=$!
pids+=("$service")

# Wait until it answers (or has died, for example because the port is taken or an option is wrong).
for _ in $(seq 1 100); do
  if curl -fsS "http://$listen/api/config" >/dev/null 2>&1; then break; fi
  if ! kill -0 "$service" 2>/dev/null; then
    cat "$log" >&2
    echo "run: parcelo-service did not start (is $listen in use? set PARCELO_LISTEN=host:port)" >&2
    exit 1
  fi
  sleep 0.1
done

# The address the service hands out (it differs from the listening one with --public-url).
web=$(sed -n 's/^parcelo-service: web front end at //p' "$log" | head -n 1)
web=${web:-http://$listen/}
bin=$(cd "$build/bin" && pwd)

cat <<TEXT

  Web front end:        $web
  Photos from phones:   ${web}photos.html
  Service data:         $data (log: $log)

  Try the client from another terminal (its own profile, pointed at this service):
    export ORVIX_PARCELO_HOME=/tmp/parcelo-phone
    export ORVIX_PARCELO_SERVICE_HOST=$listen ORVIX_PARCELO_UPLOAD_HOST=$listen ORVIX_PARCELO_WEB_ADDRESS=$web
    export PATH="$bin:\$PATH"
    parcelo register                      # prints your express number
    # open ${web}?to=NUMBER and send a text or a file to it, then:
    parcelo pull                          # fetches, stores, and deletes them on the service
    parcelo list                          # the stored messages, newest first (id first)
    parcelo get ID --to ~/Downloads       # downloads an attachment, resumable, with progress
    parcelo watch --download-dir ~/Downloads/Parcelo   # stays connected: prints each new message, saves its files
    parcelo send-photo picture.jpg        # shows up on ${web}photos.html
    parcelo --help                        # every command and exit status

  A second client side by side: another ORVIX_PARCELO_HOME, then \`parcelo register --separate-device\`.

TEXT

window=
if [ -x "$build/bin/orvix-parcelo" ]; then
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    # The window gets a profile of its own under the build folder, unless ORVIX_PARCELO_HOME names one.
    window_home=${ORVIX_PARCELO_HOME:-$build/window-profile}
    mkdir -p "$window_home" && chmod 700 "$window_home"
    echo "  Starting the window client (profile $window_home); closing its window stops everything."
    "$build/bin/orvix-parcelo" --home "$window_home" --service-host "$listen" &
    window=$!
    pids+=("$window")
  else
    echo "  No display (DISPLAY and WAYLAND_DISPLAY are unset): the window client is not started."
  fi
fi
echo "  Ctrl-C stops everything."
tail -n 0 -f "$log" --pid="$service" &
pids+=("$!")
if [ -n "$window" ]; then
  # Whichever ends first, the window or the service, ends the run.
  wait -n "$window" "$service" || true
else
  wait "$service"
fi
