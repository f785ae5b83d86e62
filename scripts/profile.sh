#!/usr/bin/env bash
# Boots the firmware image once on velmo-sim with the cycle profile on and prints the top of it:
# exclusive cycles and instructions by function (build/profile/boot.callgrind, for kcachegrind
# too) and the folded stacks for flame-graph tools (build/profile/boot.folded).
#
# A function inlined from several files (send_byte: its lines in spi.cpp, mmio.h and gfx-hw.cpp)
# is one row by default, its files listed; `--by-file` first shows callgrind_annotate's own rows,
# one per file and function. Other arguments go to velmo-sim
# (bash scripts/profile.sh --eeprom-fault absent).
set -euo pipefail
cd "$(dirname "$0")/.."
by_file=0
if [ "${1:-}" = --by-file ]; then
  by_file=1
  shift
fi
bash scripts/setup.sh profile
if [ ! -x build/sim/velmo-sim ] || [ ! -f build/firmware/reboot-counter.elf ]; then
  bash scripts/setup.sh run
  cmake --preset default
  cmake --build --preset default --target velmo-sim firmware
fi
out=build/profile
mkdir -p "$out"
build/sim/velmo-sim build/firmware/reboot-counter.elf --profile "$out/boot.callgrind" \
  --profile-folded "$out/boot.folded" "$@" > "$out/boot.log"
head -n 1 "$out/boot.log"
callgrind_annotate --auto=no --threshold=100 "$out/boot.callgrind" | sed "s|$PWD/||" \
  > "$out/annotate.txt"
if [ $by_file = 1 ]; then
  head -n 40 "$out/annotate.txt"
  exit 0
fi

# Rows "CYCLES (P%) INSTR (P%)  FILE:FUNCTION [OBJECT]" summed by FUNCTION.
awk '
  function number(text) { gsub(/,/, "", text); return text + 0 }
  # CYCLES and INSTR of a row, and the row left after them.
  function costs(line) {
    sub(/^ +/, "", line); split(line, f, " "); c = number(f[1])
    sub(/^[^)]*\) +/, "", line); split(line, f, " "); i = number(f[1])
    sub(/^[^)]*\)  /, "", line); rest = line
  }
  /PROGRAM TOTALS/ { costs($0); total_cycles = c; total_instr = i; next }
  /^ *[0-9,]+ \( *[0-9.]+%\) +[0-9,]+ \( *[0-9.]+%\)  / {
    costs($0); row = rest
    sub(/ \[[^]]*\.elf\]$/, "", row)
    at = index(row, ":")
    file = substr(row, 1, at - 1); fn = substr(row, at + 1)
    if (!(fn in cycles)) order[++n] = fn
    cycles[fn] += c; instr[fn] += i
    sub(/.*\//, "", file)
    if (index(" " files[fn] " ", " " file " ") == 0) files[fn] = files[fn] (files[fn] == "" ? "" : " ") file
  }
  END {
    printf "%15s %8s %14s %8s  %s\n", "Cycles", "", "Instr", "", "function (files its lines are in)"
    printf "%15s %7.2f%% %14s %7.2f%%  %s\n", total_cycles, 100, total_instr, 100, "the boot"
    for (i = 1; i <= n; i++) {
      fn = order[i]
      printf "%15d %7.2f%% %14d %7.2f%%  %s (%s)\n", cycles[fn], 100 * cycles[fn] / total_cycles,
        instr[fn], 100 * instr[fn] / total_instr, fn, files[fn]
    }
  }' "$out/annotate.txt" | { read -r head; echo "$head"; sort -k1,1nr | head -n 20; }
