#!/usr/bin/env bash
# clang-tidy over the host code (compile_commands.json of the build in $1) and the firmware
# (build/firmware/compile_commands.json, with the cross compiler's own flags).
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
status=0
host_files=$(git ls-files 'sim/*.cpp' 'tools/*.cpp' 'tests/*.cpp' 'bench/*.cpp')
[ -n "$host_files" ] && { clang-tidy -quiet -p "$build" $host_files || status=1; }
fw_files=$(git ls-files 'firmware/*.cpp')
if [ -n "$fw_files" ] && [ -f "$build/firmware/compile_commands.json" ]; then
  clang-tidy -quiet -p "$build/firmware" --extra-arg=--target=arm-none-eabi \
    --extra-arg=-Wno-unknown-warning-option $fw_files || status=1
fi
exit $status
