#!/bin/sh
# need-tool.sh TARGET TOOL GROUP COMMAND...: runs COMMAND when TOOL is on PATH; otherwise says
# which setup group installs it and fails, instead of the shell's bare "not found".
target=$1 tool=$2 group=$3
shift 3
if ! command -v "$tool" >/dev/null 2>&1; then
  echo "$target: $tool is not installed; bash scripts/setup.sh $group installs it" >&2
  exit 1
fi
exec "$@"
