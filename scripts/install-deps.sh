#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need.
# Idempotent and quiet: it asks apt only for what is missing, and updates the
# package lists at most once per run.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-httpserver-dev qt6-websockets-dev
  libsqlite3-dev
  libgl-dev libxkbcommon-dev
  libssl-dev openssl libplist-dev libsecret-1-dev
  dbus dbus-daemon python3-dbusmock
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev util-linux libnghttp2-dev
  clang-14 libclang-rt-14-dev llvm-14
  fonts-nanum fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
