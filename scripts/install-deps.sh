#!/usr/bin/env bash
# Installs the Debian packages that building, testing, benchmarking and fuzzing need.
# Only missing packages are installed; `apt-get update` runs only when something is missing.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ make pkg-config git ccache
  qt6-base-dev libcurl4-openssl-dev zlib1g-dev nettle-dev libsqlite3-dev libcpp-httplib-dev libssl-dev libjpeg-dev
  libboost1.81-dev
  # the window client: vector images, camera, pdf viewer, QR code, the mp3 player's GStreamer plugins
  qt6-multimedia-dev qt6-pdf-dev libqrencode-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  qt6-svg-dev
  # Chinese text in the window client and the browser tests
  fonts-noto-cjk
  # tests
  googletest libgtest-dev libgmock-dev sqlite3 curl xvfb xauth
  # the desktop notification tests run on a private session bus (dbus-run-session)
  dbus dbus-bin
  # web front end tests (headless browser driven by playwright-core from npm, axe-core for the
  # accessibility check)
  chromium nodejs
  # fuzzers
  clang libclang-rt-14-dev
  # benchmarks
  libbenchmark-dev rapidjson-dev nlohmann-json3-dev nginx wrk libvips-tools imagemagick libjpeg-turbo-progs python3 openssl
)

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=()
  if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# playwright-core drives the system chromium; it never downloads a browser of its own.
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -f "$here/tests/web/package.json" ] &&
  { [ ! -d "$here/tests/web/node_modules/playwright-core" ] || [ ! -d "$here/tests/web/node_modules/axe-core" ]; }; then
  (cd "$here/tests/web" && npm install --no-audit --no-fund --silent)
fi
