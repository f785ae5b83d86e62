#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's archive, only what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
  libgtest-dev libgmock-dev
  libunicorn-dev libcli11-dev libelf-dev libpng-dev
  sigrok-cli
  clang-format clang-tidy
  libcivetweb-dev nlohmann-json3-dev chromium
)
# The live page's browser test runs on Node; a machine whose node came from elsewhere keeps it
# (Debian's npm would conflict with it).
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "setup: installing ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# puppeteer-core for the browser test, as pinned by tests/live/package-lock.json, into the
# project's own tests/live/node_modules (it drives Debian's chromium; it downloads no browser).
live_tests="$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/live" && pwd)"
if [ ! -d "$live_tests/node_modules/puppeteer-core" ]; then
  echo "setup: installing the browser test's npm packages"
  npm ci --prefix "$live_tests" --no-audit --no-fund --ignore-scripts --loglevel=error
fi
