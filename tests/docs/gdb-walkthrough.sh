#!/usr/bin/env bash
# A GDB session of the debugging page, typed as the page prints it: the commands come from the
# page's transcript after its marker `<!-- walkthrough: NAME -->` (which must be
# docs/walkthroughs/NAME.gdb line for line), run by gdb-multiarch against velmo-sim --gdb, and
# every line the transcript shows GDB printing (the stops, the source lines, the values, a
# watchpoint's old and new value) must come out of GDB in that order. BOOTS boots of the image on
# the EEPROM file come first, as the page says (0: a fresh EEPROM).
#   gdb-walkthrough.sh VELMO_SIM GDB ELF SOURCE_DIR WORK_DIR NAME BOOTS
set -euo pipefail
sim=$1 gdb=$2 elf=$3 source=$4 work=$5 name=$6 boots=$7
page=$source/docs/debugging.md
script=$source/docs/walkthroughs/$name.gdb
rm -rf "$work"
mkdir -p "$work"
if [ "$boots" -gt 0 ]; then
  "$sim" "$elf" --boots "$boots" --eeprom "$work/eeprom.bin" > "$work/boots.log" 2>&1 || {
    echo "the boots before the session failed:"; cat "$work/boots.log"; exit 1; }
fi

# The first fenced block after the page's marker.
awk -v marker="<!-- walkthrough: $name -->" '$0 == marker { found = 1; next }
     found && /^```/ { if (inside) exit; inside = 1; next }
     inside { print }' "$page" > "$work/transcript"
[ -s "$work/transcript" ] || { echo "no transcript after the walkthrough marker in $page"; exit 1; }
sed -n 's/^(gdb) //p' "$work/transcript" > "$work/commands.gdb"
if ! diff -u "$script" "$work/commands.gdb"; then
  echo "the page's commands differ from $script"
  exit 1
fi
grep -v -e '^(gdb) ' -e '^\$ ' -e '^[[:space:]]*$' "$work/transcript" > "$work/expected" || true

"$sim" "$elf" --gdb 0 --gdb-once --eeprom "$work/eeprom.bin" > "$work/server.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
port=
for _ in $(seq 200); do
  port=$(sed -n 's/.*GDB server listening on [0-9.]*:\([0-9]*\).*/\1/p' "$work/server.log")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "velmo-sim did not listen:"; cat "$work/server.log"; exit 1; }

# As on the page, from the top of the source tree, with the start-up file on another port.
(cd "$source" && timeout 120 "$gdb" -batch -nx -ex "set \$velmo_port = $port" \
  -x docs/velmo.gdbinit -x "$work/commands.gdb" "$elf") > "$work/gdb.log" 2>&1 || {
  echo "gdb-multiarch failed:"; cat "$work/gdb.log"; exit 1; }
wait "$server" || { echo "velmo-sim ended badly:"; cat "$work/server.log"; exit 1; }
trap - EXIT

# GDB names the sources by their full path; the page by their path in the tree.
sed "s|$source/||g" "$work/gdb.log" > "$work/actual"
awk 'NR == FNR { sub(/[[:space:]]+$/, ""); want[n++] = $0; next }
     { sub(/[[:space:]]+$/, ""); if (i < n && $0 == want[i]) i++ }
     END {
       if (i < n) { printf "GDB did not print, in the page'"'"'s order: %s\n", want[i]; exit 1 }
       printf "all %d lines of the transcript printed\n", n
     }' "$work/expected" "$work/actual" || { echo "GDB printed:"; cat "$work/actual"; exit 1; }
