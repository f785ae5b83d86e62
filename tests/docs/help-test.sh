#!/usr/bin/env bash
# velmo-sim --help in plain words: none of the parser's artefacts, and each option with a default
# or a range says it in words; and every option it lists has its row in the command-line page.
#   help-test.sh VELMO_SIM COMMAND_LINE_PAGE
set -uo pipefail
help=$("$1" --help) || { echo "--help failed"; exit 1; }
status=0
# A negated flag's value ({false}), a validator's range (FLOAT in [0.001 - 86400]), a type's
# suffix (S:FLOAT), a default shown as =VALUE.
if grep -nE '\{(true|false)\}|in \[[-0-9. ]+\]|:(FLOAT|INT|UINT|TEXT|NUMBER)\b|^ +--[a-z-]+ [A-Z]+=' \
  <<<"$help"; then
  echo "--help shows the parser's artefacts (above)"
  status=1
fi
# option | what its line must say
while IFS='|' read -r option words; do
  line=$(grep -E "^ +$option( |,|$)" <<<"$help" | head -n 1)
  if [ -z "$line" ]; then
    echo "--help does not list $option"
    status=1
  elif [[ "$line" != *"$words"* ]]; then
    echo "--help's $option does not say \"$words\": $line"
    status=1
  fi
done <<'TABLE'
--boots|from 1 to 100000 (default 1)
--ms|above 0 and at most 3600000
--wall-limit|from 0.001 to 86400 (default 60)
--history-mb|from 0 to 65536 MB (default 64; 0 turns it off)
--panel|braille or blocks (default braille)
--seed|(default: SRAM zeroed)
--eeprom-fault|(default: none
--expect-error|(0 to 255)
--serve|port 0 to 65535
--gdb|port 0 to 65535
--no-fast-forward|default: skip them
--strict|(default: report it and go on)
TABLE
for option in $(grep -oE '^  --[a-z-]+' <<<"$help"); do
  grep -q -- "^| \`$option" "$2" || { echo "$2 has no row for $option"; status=1; }
done
[ $status -eq 0 ] && echo "--help says its defaults and ranges in words"
exit $status
