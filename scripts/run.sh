#!/usr/bin/env bash
# The main job: builds the firmware image and the simulator (nothing else), then boots the image
# three times on the simulated board with a fresh EEPROM. Leaves a picture of the panel after each
# boot (build/run/panel-N.png) and the waveforms of the last boot (build/run/boot-N.vcd).
#
# Extra arguments go to velmo-sim and take the place of the defaults below: an option the caller
# gives is not passed a second time (`--boots 5`, `--vcd other.vcd`), and an image path replaces
# the default image.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
cmake --preset default
cmake --build --preset default --target velmo-sim firmware

# velmo-sim's options that take no value; every other option takes one, as a separate argument or
# after '='.
flags=" --strict --no-fast-forward --bench --trace --help -h --version "
given=" "
image=build/firmware/reboot-counter.elf
options=()
expect_value=0
for arg in "$@"; do
  if [ "$expect_value" = 1 ]; then
    expect_value=0
    options+=("$arg")
  elif [[ "$arg" == -* ]]; then
    name=${arg%%=*}
    given+="$name "
    [[ "$flags" == *" $name "* || "$arg" == *=* ]] || expect_value=1
    options+=("$arg")
  else
    image=$arg
  fi
done
has() { [[ "$given" == *" $1 "* ]]; }

out=build/run
mkdir -p "$out"
rm -f "$out"/eeprom.bin "$out"/panel*.png "$out"/boot*.vcd
defaults=()
has --boots || defaults+=(--boots 3)
has --eeprom || defaults+=(--eeprom "$out/eeprom.bin")
has --lcd-png || defaults+=(--lcd-png "$out/panel.png")
has --vcd || defaults+=(--vcd "$out/boot.vcd")
# The counter's text is expected only where the caller asks for no other outcome.
if ! has --expect-text && ! has --expect-error && ! has --eeprom-fault; then
  defaults+=(--expect-text "Reboot Count:")
fi

status=0
build/sim/velmo-sim "$image" "${defaults[@]}" "${options[@]}" || status=$?

# Keep only the last boot's waveforms: a logic analyser capture of one reset.
mapfile -t vcds < <(ls -v "$out"/boot*.vcd 2>/dev/null)
if [ ${#vcds[@]} -gt 1 ]; then rm -f "${vcds[@]:0:${#vcds[@]}-1}"; fi
mapfile -t pngs < <(ls -v "$out"/panel*.png 2>/dev/null)
if [ ${#pngs[@]} -gt 1 ]; then
  echo "run: panel pictures ${pngs[0]} … ${pngs[-1]##*/}"
elif [ ${#pngs[@]} -eq 1 ]; then
  echo "run: panel picture ${pngs[0]}"
fi
[ ${#vcds[@]} -eq 0 ] || echo "run: waveforms of the last boot ${vcds[-1]}"
exit $status
