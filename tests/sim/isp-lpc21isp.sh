#!/usr/bin/env bash
# Debian's lpc21isp flashes the project's .hex into velmo-sim --isp, with the README's command
# line (only the serial device differs: the pseudo-terminal the simulator prints), and the board
# then boots "Reboot Count: 0" from what was written, strict: the text read back from the panel
# (the flash started erased, so the font is found in what was flashed), and the panel the same,
# pixel for pixel, as that of a plain boot of the ELF.
# Usage: isp-lpc21isp.sh VELMO_SIM HEX BIN ELF [LPC21ISP OPTIONS...]
# (options go before the README's arguments: -wipe, -verify, -donotstart ...)
set -uo pipefail
sim=$1 hex=$2 bin=$3 elf=$4
shift 4

if ! command -v lpc21isp >/dev/null; then
  echo "lpc21isp is not installed (scripts/setup.sh installs it)"
  exit 1
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/velmo-isp-lpc21isp-XXXXXX")
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- velmo-sim"; cat "$dir/sim.out"
  [ -f "$dir/lpc21isp.out" ] && { echo "--- lpc21isp"; cat "$dir/lpc21isp.out"; }
  exit 1
}

"$sim" "$elf" --eeprom "$dir/reference.eeprom" --lcd-png "$dir/reference.png" \
  --expect-text "Reboot Count: 0" >"$dir/reference.out" 2>&1 || {
  cat "$dir/reference.out"
  echo "FAIL: the plain boot of $elf does not show Reboot Count: 0"
  exit 1
}

"$sim" --isp --strict --save-flash "$dir/flash.bin" --eeprom "$dir/eeprom.bin" \
  --lcd-png "$dir/panel.png" --expect-text "Reboot Count: 0" >"$dir/sim.out" 2>&1 &
sim_pid=$!
pty=
for _ in $(seq 100); do
  pty=$(sed -n 's|^ISP: \(/dev/[^ ]*\)$|\1|p' "$dir/sim.out")
  [ -n "$pty" ] && break
  sleep 0.1
done
[ -n "$pty" ] || fail "velmo-sim printed no pseudo-terminal"

timeout 60 lpc21isp "$@" -hex "$hex" "$pty" 115200 12000 >"$dir/lpc21isp.out" 2>&1 ||
  fail "lpc21isp ended with status $?"
grep -q "Download Finished" "$dir/lpc21isp.out" || fail "lpc21isp did not finish the download"

status=0
wait "$sim_pid" || status=$?
sim_pid=
[ "$status" -eq 0 ] || fail "velmo-sim ended with status $status"
grep -q "^boot 1: idle" "$dir/sim.out" || fail "the board did not boot to idle"
cmp -s "$dir/panel.png" "$dir/reference.png" || fail "the panel differs from Reboot Count: 0"

# What was written is the .bin, and the sectors past it are still erased (lpc21isp fills the
# rest of the image's last sector with zeros).
size=$(stat -c %s "$bin")
cmp -n "$size" "$dir/flash.bin" "$bin" || fail "the flash differs from $bin"
used=$(((size + 4095) / 4096 * 4096))
tail -c +$((used + 1)) "$dir/flash.bin" | LC_ALL=C tr -d '\377' | cmp -s - /dev/null ||
  fail "the sectors past the image are not erased"
echo "lpc21isp flashed $size bytes through $pty; the board showed Reboot Count: 0"
