#!/usr/bin/env bash
# Builds everything (image, simulator, tools, tests, bench) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
cmake --preset default -DVELMO_TESTS=ON
cmake --build --preset default
ctest --preset default
# The firmware's coverage over the system scenarios: build/coverage/html/index.html.
bash scripts/coverage.sh
