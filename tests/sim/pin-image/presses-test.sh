#!/usr/bin/env bash
# Three presses of the button on PIO0_1 through --pin, at 1, 3 and 5.25 ms, each held for a
# while: strict, the boot runs its 8 ms; each falling edge is taken at once (the pin changes at an
# instruction boundary, where the core idles: its stacking starts at the edge), and the handler's
# first store, to the LED, lands 12 core cycles (1 us at 12 MHz, 72 ticks) after it: the
# exception entry's 12 cycles with no flash wait state. The releases (rising edges) interrupt
# nothing: three entries, three LED changes.
#   presses-test.sh VELMO_SIM PROGRAM_ELF
set -uo pipefail
out=$("$1" "$2" --strict --ms 8 --trace gpio,irq \
  --pin PIO0_1=0@1ms --pin PIO0_1=z@1.5ms --pin P0_1=0@3000us --pin PIO0_1=z@3.5ms \
  --pin PIO0_1=0@5.25 --pin PIO0_1=1@6ms) || { echo "velmo-sim failed: $out"; exit 1; }
# "time event" for the pin's falls, the interrupt's entries and the LED's changes, in ticks of
# 1/72 us (the trace gives ms to 1 ns).
events=$(awk '$2 == "ms" && $3 == "gpio" && $4 == "P0_1" && $5 == "0" { e = "press" }
  $2 == "ms" && $3 == "irq" && $4 == "entry" && $7 == "72" { e = "entry" }
  $2 == "ms" && $3 == "gpio" && $4 == "LED" && $1 > 0.5 { e = "led" $5 }
  e != "" { printf "%d %s\n", $1 * 72000 + 0.5, e; e = "" }' <<<"$out")
# An input from outside reaches the board between two instructions: each press lands at the
# first instruction boundary at or after its time, within one pass of the idle branch (3 cycles,
# 18 ticks); the entry starts there and the LED store comes 72 ticks later.
check=$(awk -v times="72000 216000 378000" 'BEGIN { n = split(times, t, " "); i = 0 }
  $2 == "press" { i++; at = $1; if ($1 < t[i] || $1 >= t[i] + 18) print "press " i " at " $1 }
  $2 == "entry" { if ($1 != at) print "entry at " $1 " for the press at " at; entries++ }
  $2 ~ /^led/ { if ($1 != at + 72) print $2 " at " $1 " for the press at " at; leds++ }
  END { if (i != n || entries != n || leds != n) print i " presses, " entries " entries, " leds " LED changes" }' <<<"$events")
if [ -n "$check" ]; then
  echo "the presses' events differ from what the edge and the entry's 12 cycles give:"
  echo "$check"
  echo "$events"
  echo "$out"
  exit 1
fi
grep -q "^boot 1: run time reached after 8.000 ms" <<<"$out" || { echo "$out"; exit 1; }
echo "three presses, each taken at its edge and its handler 12 cycles on"
