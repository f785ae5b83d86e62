#!/usr/bin/env bash
# Writes every output of the boot scenarios below into one folder, so that two builds of the
# simulator can be held against each other byte for byte:
#   bash scripts/boot-outputs.sh build/sim/velmo-sim build/firmware/reboot-counter.elf OUT
#   diff -r OUT-before OUT-after
# Each scenario gives its panel (PNG), waveform (VCD), trace, EEPROM file, cycle profile,
# coverage and what the command line printed with the host's wall time taken out.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: bash scripts/boot-outputs.sh VELMO_SIM IMAGE OUT" >&2; exit 2; }
sim=$(realpath "$1")
image=$(realpath "$2")
out=$3
mkdir -p "$out"
out=$(realpath "$out")

# name, then velmo-sim's options for it.
scenarios=(
  "three-boots|--boots 3"
  "absent|--eeprom-fault absent"
  "nack-word|--eeprom-fault nack-word"
  "nack-data|--eeprom-fault nack-data"
  "nack-byte1-transfer2|--eeprom-fault nack:1@2"
  "bus-error|--eeprom-fault bus-error:2"
  "arb-lost|--eeprom-fault arb-lost:3"
  "sda-low|--eeprom-fault sda-low"
  "busy-5|--eeprom-fault busy:5 --boots 2"
  "seeded|--seed 7 --boots 2"
  "absent-300ms-no-ff|--eeprom-fault absent --ms 300 --no-fast-forward"
  "three-boots-no-ff|--boots 3 --no-fast-forward"
)
for entry in "${scenarios[@]}"; do
  name=${entry%%|*}
  read -r -a options <<<"${entry#*|}"
  dir=$out/$name
  rm -rf "$dir"
  mkdir -p "$dir"
  status=0
  (cd "$dir" && "$sim" "$image" "${options[@]}" --eeprom eeprom.bin --lcd-png panel.png \
    --vcd pins.vcd --trace-file events.trace --profile cycles.callgrind --coverage lines.info \
    >stdout.txt 2>stderr.txt) || status=$?
  echo "$status" >"$dir/status"
  # The host's wall time is the one figure that differs from run to run.
  sed -i -E 's/, [0-9.]+ s wall//' "$dir/stdout.txt" "$dir/stderr.txt"
done
echo "boot-outputs: ${#scenarios[@]} scenarios in $out"
