#!/usr/bin/env bash
# Runs the fuzzers for longer than the tests do: every fuzzer, or the ones named, for SECONDS
# each (default 600), one after the other, each from its seed corpus and what earlier runs
# learned (build-fuzz/tests/fuzz/NAME/corpus/). Extra libFuzzer options follow a `--`:
#   bash scripts/fuzz.sh 3600 printf image -- -jobs=4 -workers=4
# A crash is kept as build-fuzz/tests/fuzz/NAME/crash-…; replay one with
#   build-fuzz/tests/fuzz/fuzz_NAME build-fuzz/tests/fuzz/NAME/crash-…
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
[ $# -gt 0 ] && shift
names=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do names+=("$1"); shift; done
[ $# -gt 0 ] && shift
# By default every fuzzer that tests/fuzz/CMakeLists.txt declares, so that a new one is never left
# out of the long runs.
if [ ${#names[@]} -eq 0 ]; then
  mapfile -t names < <(sed -n 's/^velmo_add_fuzzer(\([a-z0-9_]*\).*/\1/p' tests/fuzz/CMakeLists.txt)
fi

bash scripts/setup.sh fuzz
cmake --preset fuzz
cmake --build --preset fuzz
dir=build-fuzz/tests/fuzz
for name in "${names[@]}"; do
  seeds=()
  [ -d "tests/fuzz/corpus/$name" ] && seeds=("tests/fuzz/corpus/$name")
  echo "fuzz: $name for $seconds s"
  "$dir/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$dir/$name/" \
    "$@" "$dir/$name/corpus" "${seeds[@]}"
done
