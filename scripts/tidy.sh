#!/usr/bin/env bash
# clang-tidy over the tree: the host code with the flags of the build in BUILD (its
# compile_commands.json), the firmware as the cross compiler sees it (clang cannot take the
# firmware build's GCC-only flags, so the firmware files get their target, standard and the cross
# compiler's own include directories here).
#
#   bash scripts/tidy.sh [BUILD] [--changed [REV]] [-j N]
#
# BUILD defaults to build. --changed checks only the sources changed against REV (default HEAD:
# the work not yet committed), untracked ones included, and the sources that include a changed
# header. One clang-tidy per file, N at a time (default: one per core). Prints each file as it is
# done ("[12/143]"), the findings and clang-tidy's own failures in full, and the time taken.
# Exit status 1 when a file has findings or clang-tidy failed on it.
set -euo pipefail

usage() {
  echo "usage: bash scripts/tidy.sh [BUILD] [--changed [REV]] [-j N]" >&2
  exit 2
}

build=build
changed=""
jobs=$(nproc)
build_given=0
while [ $# -gt 0 ]; do
  case "$1" in
    --changed=*) changed=${1#--changed=} ;;
    --changed)
      changed=HEAD
      if [ $# -gt 1 ] && [[ "$2" != -* ]]; then
        changed=$2
        shift
      fi
      ;;
    -j) [ $# -gt 1 ] || usage; jobs=$2; shift ;;
    -j*) jobs=${1#-j} ;;
    -h | --help) usage ;;
    -*) echo "tidy: unknown option $1" >&2; usage ;;
    *) [ $build_given = 0 ] || usage; build=$1; build_given=1 ;;
  esac
  shift
done
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "tidy: -j takes a number of jobs above 0" >&2; exit 2; }

build=$(realpath "$build")
cd "$(dirname "$0")/.."
command -v clang-tidy >/dev/null ||
  { echo "tidy: clang-tidy not found (bash scripts/setup.sh lint installs it)" >&2; exit 2; }
[ -f "$build/compile_commands.json" ] ||
  { echo "tidy: $build/compile_commands.json not found: configure and build first" >&2; exit 2; }

host_patterns=('sim/*.cpp' 'tools/*.cpp' 'tests/*.cpp' 'bench/*.cpp')
# tests/sim/layering/ holds sources that must not compile: the check that a lower layer cannot
# include a higher one's header.
left_out='^tests/sim/layering/'
# The fuzzers are built by the fuzz preset alone (clang): they are checked with its flags, once it
# has been configured.
fuzz_build=$PWD/build-fuzz
if [ ! -f "$fuzz_build/compile_commands.json" ]; then
  left_out="$left_out|^tests/fuzz/"
  echo "tidy: tests/fuzz left out: configure the fuzz preset first (cmake --preset fuzz)" >&2
fi
all_sources() {
  {
    git ls-files "${host_patterns[@]}" 'firmware/*.cpp'
    git ls-files --others --exclude-standard "${host_patterns[@]}" 'firmware/*.cpp'
  } | grep -vE "$left_out"
}

if [ -n "$changed" ]; then
  git rev-parse --verify --quiet "$changed^{commit}" >/dev/null ||
    { echo "tidy: '$changed' is not a revision" >&2; exit 2; }
  mapfile -t candidates < <(all_sources | sort -u)
  mapfile -t touched < <({
    git diff --name-only --diff-filter=d "$changed" --
    git ls-files --others --exclude-standard
  } | sort -u)
  selected=()
  for path in "${touched[@]}"; do
    case "$path" in
      *.cpp) [[ " ${candidates[*]} " == *" $path "* ]] && selected+=("$path") ;;
      *.h | *.inc)
        # A header is checked through the sources that include it.
        name=$(basename "$path")
        mapfile -t users < <(grep -lE "#include [\"<]([^\">]*/)?${name//./\\.}[\">]" \
          "${candidates[@]}" 2>/dev/null || true)
        selected+=("${users[@]}")
        ;;
    esac
  done
  mapfile -t files < <(printf '%s\n' "${selected[@]}" | sed '/^$/d' | sort -u)
  if [ ${#files[@]} -eq 0 ]; then
    echo "tidy: no source changed against $changed"
    exit 0
  fi
else
  mapfile -t files < <(all_sources | sort -u)
fi
# The largest files first, so that the longest runs do not start last.
mapfile -t files < <(ls -S "${files[@]}")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mapfile -t cross_includes < <(echo | arm-none-eabi-g++ -mcpu=cortex-m3 -mthumb -std=c++20 -E -x c++ - -v 2>&1 |
  sed -n '/#include <...> search starts here/,/End of search/p' | sed -n 's/^ \(\/.*\)/\1/p')
fw_flags=(--target=arm-none-eabi -mcpu=cortex-m3 -mthumb -std=c++20 -ffreestanding -fno-exceptions
  -fno-rtti -nostdinc -Ifirmware "-I$build/generated")
for dir in "${cross_includes[@]}"; do fw_flags+=(-isystem "$dir"); done
printf '%s\n' "${fw_flags[@]}" >"$tmp/firmware-flags"

# One file: clang-tidy's output (both streams) into a log of its own, then one line for the
# reader below: status, microseconds, file, log. A line this short is written whole even with
# several jobs writing at once.
check_one() {
  local file=$1 log rc=0 start=${EPOCHREALTIME//[.,]/}
  log=$(mktemp "$TIDY_TMP/log.XXXXXX")
  if [[ "$file" == firmware/* ]]; then
    local flags
    mapfile -t flags <"$TIDY_TMP/firmware-flags"
    clang-tidy -quiet "$file" -- "${flags[@]}" >"$log" 2>&1 || rc=$?
  elif [[ "$file" == tests/fuzz/* ]]; then
    clang-tidy -quiet -p "$TIDY_FUZZ_BUILD" "$file" >"$log" 2>&1 || rc=$?
  else
    # The build's GCC-only warning flags (the hot path's -Wno-restrict) mean nothing to clang.
    clang-tidy -quiet -p "$TIDY_BUILD" --extra-arg=-Wno-unknown-warning-option "$file" >"$log" 2>&1 ||
      rc=$?
  fi
  printf '%s\t%s\t%s\t%s\n' "$rc" "$((${EPOCHREALTIME//[.,]/} - start))" "$file" "$log"
}
export -f check_one
export TIDY_TMP=$tmp TIDY_BUILD=$build TIDY_FUZZ_BUILD=$fuzz_build

total=${#files[@]}
count=0
bad=()
tty=0
[ -t 1 ] && tty=1
start=$SECONDS
echo "tidy: $total files, $jobs at a time${changed:+, changed against $changed}"
while IFS=$'\t' read -r rc us file log; do
  count=$((count + 1))
  # Findings, or clang-tidy's own failure (a crash, a file it cannot compile, a bad flag).
  if [ "$rc" != 0 ] || grep -qE ': (warning|error):' "$log"; then
    bad+=("$file")
    [ $tty = 0 ] || printf '\r\033[K'
    echo "tidy: $file (status $rc):"
    grep -vE '^[0-9]+ (warning|error)s? generated\.$' "$log" | sed 's/^/  /'
  fi
  printf '%s\t%s\n' "$us" "$file" >>"$tmp/times"
  if [ $tty = 1 ]; then
    printf '\r\033[K[%d/%d] %s' "$count" "$total" "$file"
  else
    printf '[%d/%d] %s %d.%d s\n' "$count" "$total" "$file" $((us / 1000000)) $((us / 100000 % 10))
  fi
done < <(printf '%s\n' "${files[@]}" | xargs -r -P "$jobs" -I{} bash -c 'check_one "$1"' _ {})
[ $tty = 0 ] || printf '\r\033[K'

elapsed=$((SECONDS - start))
slowest=$(sort -rn "$tmp/times" | head -3 | awk -F'\t' '{printf "%s%s %.0f s", sep, $2, $1 / 1e6; sep=", "}')
echo "tidy: $count of $total files in $((elapsed / 60)) min $((elapsed % 60)) s on $jobs jobs; slowest: $slowest"
if [ $count -ne "$total" ]; then
  echo "tidy: $((total - count)) files were not checked" >&2
  exit 1
fi
if [ ${#bad[@]} -gt 0 ]; then
  echo "tidy: ${#bad[@]} files with findings or failures: ${bad[*]}" >&2
  exit 1
fi
echo "tidy: clean"
