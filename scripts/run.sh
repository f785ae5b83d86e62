#!/usr/bin/env bash
# The main job: builds the firmware image and the simulator, then boots the image three times on
# the simulated board with a fresh EEPROM. Leaves a picture of the panel after each boot
# (build/run/panel-N.png) and the waveforms of the last boot (build/run/boot-3.vcd).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default
cmake --build --preset default

out=build/run
mkdir -p "$out"
rm -f "$out"/eeprom.bin "$out"/panel-*.png "$out"/boot-*.vcd
build/sim/velmo-sim build/firmware/reboot-counter.elf --boots 3 --eeprom "$out/eeprom.bin" \
  --lcd-png "$out/panel.png" --vcd "$out/boot.vcd" \
  --expect-text "Reboot Count:" "$@"
# Keep only the last boot's waveforms: a logic analyser capture of one reset.
rm -f "$out/boot-1.vcd" "$out/boot-2.vcd"
echo "run: panel pictures in $out/panel-1.png … panel-3.png, waveforms of the last boot in $out/boot-3.vcd"
