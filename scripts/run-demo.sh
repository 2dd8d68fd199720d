#!/usr/bin/env bash
# Runs the app against the sandbox (see sandbox/demo/README.md): installs what
# is missing, builds the app and the demo program, then starts the sandbox
# identity provider, gateway and door reader and the app with a fresh home
# folder. With a display the app opens its window and the run lasts until it
# is closed; without one it runs offscreen, saves screenshots and ends by
# itself once the door reader has accepted the card.
# Usage: scripts/run-demo.sh [output folder]   (default: build/demo/<date-time>)
# NVX_JOBS sets the number of build jobs (default: all processors).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "${NVX_JOBS:-$(nproc)}" --target NVXMID nvxmid-demo

out="${1:-$here/build/demo/$(date +%Y%m%d-%H%M%S)}"
# The demo program owns the app's process: it stops it on Ctrl-C, on SIGTERM
# and on failure, and the app ends with it should it be killed.
exec "$here/build/default/sandbox/demo/nvxmid-demo" --out "$out"
