#!/usr/bin/env bash
# The firmware's coverage over the system scenarios: one velmo-sim boot sequence per row of the
# boot table (tests/system/support/system-boot.cpp: the stored count, the EEPROM fault and the
# number of boots), each with --coverage, merged with lcov -a into build/coverage/coverage.info,
# an HTML report by genhtml in build/coverage/html/, and the summary per firmware module and the
# branches no scenario takes, by function, printed. Installs lcov (setup.sh coverage) and builds
# the image and velmo-sim first when they are not there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh coverage
if [ ! -x build/sim/velmo-sim ] || [ ! -f build/firmware/reboot-counter.elf ]; then
  bash scripts/setup.sh run
  cmake --preset default
  cmake --build --preset default --target velmo-sim firmware
fi
sim=build/sim/velmo-sim
image=build/firmware/reboot-counter.elf
out=build/coverage
rc=(--rc lcov_branch_coverage=1)

rm -rf "$out"
mkdir -p "$out/runs"

# scenario NAME STORED [velmo-sim options...]; STORED is EEPROM byte 0, or "erased".
scenario() {
  local name=$1 stored=$2
  shift 2
  local eeprom="$out/runs/$name.eeprom"
  if [ "$stored" != erased ]; then
    { printf "\\$(printf '%03o' "$stored")"; head -c 255 /dev/zero | tr '\0' '\377'; } > "$eeprom"
  fi
  if ! "$sim" "$image" --eeprom "$eeprom" --coverage "$out/runs/$name.info" "$@" \
      > "$out/runs/$name.log" 2>&1; then
    echo "coverage: the $name boot failed (see $out/runs/$name.log)" >&2
    exit 1
  fi
}

scenario Stored0 0
scenario Stored9 9
scenario Stored99 99
scenario Stored255 255
scenario Erased erased
scenario ThreeResets 7 --boots 3
scenario Absent 42 --eeprom-fault absent
scenario WordAddressNack 42 --eeprom-fault nack-word
scenario DataByteNack 42 --eeprom-fault nack-data
scenario BusyThreePolls 41 --eeprom-fault busy:3

inputs=()
for info in "$out"/runs/*.info; do inputs+=(-a "$info"); done
lcov -q "${rc[@]}" "${inputs[@]}" -o "$out/coverage.info"
genhtml -q --branch-coverage --prefix "$PWD" --title "velmo1343 system scenarios" \
  -o "$out/html" "$out/coverage.info" > "$out/genhtml.log"

echo "coverage of the system scenarios, by firmware module ($out/html/index.html):"
lcov "${rc[@]}" --list "$out/coverage.info" | sed "s|$PWD/||"

# The branch outcomes no scenario took, by function: the function whose first line is the
# nearest above in the same file (code inlined from elsewhere has none there).
echo
echo "branch outcomes no scenario takes, by function (lines; * never evaluated):"
awk -F'[:,]' -v root="$PWD/" '
  /^SF:/ { file = substr($0, 4); sub(root, "", file); n = 0 }
  /^FN:/ { line[n] = $2; name[n] = $3; n++ }
  /^BRDA:/ {
    if ($5 != "0" && $5 != "-") next
    best = "(inlined code)"; top = -1
    for (i = 0; i < n; i++) if (line[i] <= $2 && line[i] > top) { top = line[i]; best = name[i] }
    key = file "\t" best
    if (!(key in lines)) { order[++keys] = key; count[key] = 0 }
    mark = $2 ($5 == "-" ? "*" : "")
    if (index(" " lines[key] " ", " " mark " ") == 0) lines[key] = lines[key] (lines[key] == "" ? "" : " ") mark
    count[key]++
  }
  END {
    for (k = 1; k <= keys; k++) {
      split(order[k], part, "\t")
      pretty = part[2]
      if (pretty ~ /^_Z/) { cmd = "c++filt " pretty; cmd | getline pretty; close(cmd) }
      printf "  %s %s: %d (%s)\n", part[1], pretty, count[order[k]], lines[order[k]]
    }
  }' "$out/coverage.info"
