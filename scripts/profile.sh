#!/usr/bin/env bash
# Boots the firmware image once on velmo-sim with the cycle profile on and prints the top of it
# with callgrind_annotate: cycles and instructions by function (build/profile/boot.callgrind, for
# kcachegrind too) and the folded stacks for flame-graph tools (build/profile/boot.folded).
# Extra arguments go to velmo-sim (bash scripts/profile.sh --eeprom-fault absent).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
if [ ! -x build/sim/velmo-sim ] || [ ! -f build/firmware/reboot-counter.elf ]; then
  cmake --preset default
  cmake --build --preset default
fi
out=build/profile
mkdir -p "$out"
build/sim/velmo-sim build/firmware/reboot-counter.elf --profile "$out/boot.callgrind" \
  --profile-folded "$out/boot.folded" "$@" > "$out/boot.log"
head -n 1 "$out/boot.log"
callgrind_annotate --auto=no --threshold=99.9 "$out/boot.callgrind" | sed "s|$PWD/||" |
  head -n 40
