#!/usr/bin/env bash
# Builds everything (image, simulator, tools, tests, bench) and runs every test, then the fuzzers
# for a few seconds each (scripts/fuzz.sh runs them longer).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
cmake --preset default -DVELMO_TESTS=ON
cmake --build --preset default
ctest --preset default
# The firmware's coverage over the system scenarios: build/coverage/html/index.html.
bash scripts/coverage.sh
# The fuzzers, a few seconds each (longer by hand: see the README).
cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz
