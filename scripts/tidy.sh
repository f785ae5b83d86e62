#!/usr/bin/env bash
# clang-tidy over the tree: the host code with the flags of the build in $1 (its
# compile_commands.json), the firmware as the cross compiler sees it (clang cannot take the
# firmware build's GCC-only flags, so the firmware files get their target, standard and the cross
# compiler's own include directories here).
set -euo pipefail
build=$(realpath "${1:-build}")
cd "$(dirname "$0")/.."
status=0

jobs=$(nproc)
# One clang-tidy per file, as many at a time as there are cores.
# sim/layering/ holds a file that must not compile: the check that the layers hold.
git ls-files 'sim/*.cpp' 'tools/*.cpp' 'tests/*.cpp' 'bench/*.cpp' ':!sim/layering/*' |
  xargs -r -P "$jobs" -n 1 clang-tidy -quiet -p "$build" 2>/dev/null || status=1

mapfile -t cross_includes < <(echo | arm-none-eabi-g++ -mcpu=cortex-m3 -mthumb -std=c++20 -E -x c++ - -v 2>&1 |
  sed -n '/#include <...> search starts here/,/End of search/p' | sed -n 's/^ \(\/.*\)/\1/p')
fw_flags=(--target=arm-none-eabi -mcpu=cortex-m3 -mthumb -std=c++20 -ffreestanding -fno-exceptions
  -fno-rtti -nostdinc -Ifirmware "-I$build/generated")
for dir in "${cross_includes[@]}"; do fw_flags+=(-isystem "$dir"); done
git ls-files 'firmware/*.cpp' |
  xargs -r -P "$jobs" -I{} clang-tidy -quiet {} -- "${fw_flags[@]}" 2>/dev/null || status=1
exit $status
