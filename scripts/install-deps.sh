#!/usr/bin/env bash
# Installs the Debian packages one purpose needs, and only those that are missing; `apt-get update`
# runs only when something is missing.
#
# Every purpose builds the service, whose web folder carries libsodium for the browser from npm
# (server/web-vendor); npm installs it there.
#
#   install-deps.sh run       build and run the three programs (make run)
#   install-deps.sh test      run plus the test frameworks, headless Chromium and the browser tests'
#                             npm packages, Xvfb, the desktop-entry and AppStream validators,
#                             dbus-run-session, the AT-SPI registry and pyatspi, PostgreSQL and
#                             HAProxy (the cluster tests and make cluster) and what building the
#                             .deb files takes (make test)
#   install-deps.sh cluster   run plus PostgreSQL and HAProxy (make cluster)
#   install-deps.sh package   build plus what building the .deb files takes (make package)
#   install-deps.sh bench     build plus the benchmarks' libraries and tools (make bench)
#   install-deps.sh fuzz      build plus clang and its libFuzzer runtime (make fuzz)
#   install-deps.sh all       everything above (the default)
set -euo pipefail

purpose=${1:-all}

# Everything CMake looks for when it configures the tree, whatever gets built.
BUILD=(
  cmake ninja-build g++ make pkg-config git ccache
  qt6-base-dev libcurl4-openssl-dev zlib1g-dev nettle-dev libsqlite3-dev libcpp-httplib-dev libssl-dev libjpeg-dev
  libboost1.81-dev
  # the store shared by several instances of the service (parcelo-service --database)
  libpq-dev
  # sealed messages: the device's key pair, sealed texts and files (libsodium)
  libsodium-dev
  # the window client: vector images, camera, pdf viewer, QR code
  qt6-multimedia-dev qt6-pdf-dev libqrencode-dev qt6-svg-dev
  # the window's English: lrelease compiles the .ts file at build time (Qt6LinguistTools), and
  # `make translations` runs lupdate
  qt6-l10n-tools qt6-tools-dev
  # the window client ends the X11 start-up notification itself when it shows no new window
  libxcb1-dev
  python3
  # the web page's libsodium (npm's libsodium-wrappers), which the build copies into the web folder
  nodejs
)
# What the programs want when they run: the mp3 player's GStreamer plugins, a CJK font so Chinese
# text shows on a fresh machine, curl for make run's wait on the service.
RUN=(gstreamer1.0-plugins-base gstreamer1.0-plugins-good fonts-noto-cjk curl)
# dpkg-shlibdeps (dpkg-dev) and file name the shared libraries the .deb files depend on.
PACKAGE=(dpkg-dev file)
TEST=(
  googletest libgtest-dev libgmock-dev sqlite3 xvfb xauth openssl
  # web front end tests: headless browser driven by playwright-core from npm, axe-core for the
  # accessibility check
  chromium nodejs
  # the install test checks the desktop entry, the AppStream file and the systemd units
  # (systemd-analyze, when systemd is there, checks the units too)
  desktop-file-utils appstream dbus
  # the desktop notification tests run on a private session bus (dbus-run-session)
  dbus-daemon
  # the screen reader's view of the window: the AT-SPI bus and registry, read with pyatspi
  at-spi2-core python3-pyatspi gir1.2-atspi-2.0
  # the https road: HAProxy terminating TLS with the example configuration, curl as the web side;
  # the cluster tests: a throwaway PostgreSQL, HAProxy in front of the instances
  haproxy curl postgresql
)
# make cluster: several instances of the service on one machine
CLUSTER=(postgresql haproxy)
FUZZ=(clang libclang-rt-14-dev)
BENCH=(libbenchmark-dev rapidjson-dev nlohmann-json3-dev nginx wrk libvips-tools imagemagick libjpeg-turbo-progs openssl
  postgresql haproxy heaptrack gdb)

case "$purpose" in
  run) PACKAGES=("${BUILD[@]}" "${RUN[@]}") ;;
  test) PACKAGES=("${BUILD[@]}" "${RUN[@]}" "${PACKAGE[@]}" "${TEST[@]}") ;;
  cluster) PACKAGES=("${BUILD[@]}" "${RUN[@]}" "${CLUSTER[@]}") ;;
  package) PACKAGES=("${BUILD[@]}" "${PACKAGE[@]}") ;;
  bench) PACKAGES=("${BUILD[@]}" "${BENCH[@]}") ;;
  fuzz) PACKAGES=("${BUILD[@]}" "${FUZZ[@]}") ;;
  all) PACKAGES=("${BUILD[@]}" "${RUN[@]}" "${PACKAGE[@]}" "${TEST[@]}" "${FUZZ[@]}" "${BENCH[@]}") ;;
  *)
    echo "usage: install-deps.sh [run|test|cluster|package|bench|fuzz|all]" >&2
    exit 2
    ;;
esac

wants_tests_npm=
case "$purpose" in test | all) wants_tests_npm=1 ;; esac

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
# Debian's nodejs does not bring npm; a node from elsewhere may have its own.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi
# Listed twice (openssl in test and bench) or not: install each once.
if [ ${#missing[@]} -gt 0 ]; then
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')
fi

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=()
  if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

here=$(cd "$(dirname "$0")/.." && pwd)
# The exact versions the lock file names; the build refuses to go on without them.
vendor="$here/server/web-vendor"
if [ ! -f "$vendor/node_modules/libsodium-wrappers/package.json" ] || [ ! -f "$vendor/node_modules/libsodium/package.json" ]; then
  (cd "$vendor" && npm ci --no-audit --no-fund --silent)
fi

# playwright-core drives the system chromium; it never downloads a browser of its own.
if [ -n "$wants_tests_npm" ] && [ -f "$here/tests/web/package.json" ] &&
  { [ ! -d "$here/tests/web/node_modules/playwright-core" ] || [ ! -d "$here/tests/web/node_modules/axe-core" ]; }; then
  (cd "$here/tests/web" && npm install --no-audit --no-fund --silent)
fi
