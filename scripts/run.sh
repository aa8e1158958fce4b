#!/usr/bin/env bash
# Starts what exists of the product against one machine.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "OrvixParcelo: the client can do this so far:"
./build/bin/parcelo --help || true
