#!/usr/bin/env bash
# Installs from Debian's archive what a group of jobs needs, only what is missing:
#   bash scripts/setup.sh run    the firmware image and the simulator (scripts/run.sh)
#   bash scripts/setup.sh test   the above, and the tests and fuzzers (scripts/test.sh)
#   bash scripts/setup.sh fuzz   the fuzzers alone (scripts/fuzz.sh)
#   bash scripts/setup.sh coverage  lcov, for the coverage report (scripts/coverage.sh)
#   bash scripts/setup.sh profile   valgrind's callgrind_annotate (scripts/profile.sh)
#   bash scripts/setup.sh package   dpkg-dev's tools, for the .deb (cpack -G DEB)
#   bash scripts/setup.sh lint   clang-format and clang-tidy (format-check, scripts/tidy.sh)
#   bash scripts/setup.sh all    every group
# One line per step; apt's and dpkg's own output is appended to build/setup.log under a header
# per run, and the log is named when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."

# The image needs the cross compiler with its C++ headers and newlib's (cstring), but not the
# prebuilt C++ libraries (libstdc++-arm-none-eabi-newlib, 1.5 GB): it links with -nostdlib.
run_packages=(
  cmake ninja-build g++ pkg-config
  gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-dev
  libunicorn-dev libcli11-dev libelf-dev libdw-dev libpng-dev
  libcivetweb-dev nlohmann-json3-dev
)
# lcov's genhtml and valgrind's callgrind_annotate read the coverage and the cycle profile; the
# package test (tests/docs) needs dpkg-shlibdeps and file, as cpack -G DEB does.
test_packages=(libgtest-dev libgmock-dev sigrok-cli lpc21isp chromium gdb-multiarch lcov valgrind)
# The live page's browser test runs on Node; a machine whose node came from elsewhere keeps it
# (Debian's npm would conflict with it).
command -v node >/dev/null && command -v npm >/dev/null || test_packages+=(nodejs npm)
# The fuzzers (tests/fuzz, scripts/fuzz.sh): clang with libFuzzer, libelf for the image loader.
fuzz_packages=(cmake ninja-build pkg-config libelf-dev clang libclang-rt-14-dev)
lint_packages=(clang-format clang-tidy git)
coverage_packages=(lcov)
profile_packages=(valgrind)
package_packages=(dpkg-dev file)

usage() {
  echo "usage: bash scripts/setup.sh GROUP...   (groups: run, test, fuzz, lint, coverage," \
    "profile, package, all)" >&2
  exit 2
}

[ $# -gt 0 ] || usage
wanted=()
for group in "$@"; do
  case "$group" in
    run) wanted+=("${run_packages[@]}") ;;
    test)
      wanted+=("${run_packages[@]}" "${test_packages[@]}" "${fuzz_packages[@]}"
        "${package_packages[@]}")
      ;;
    fuzz) wanted+=("${fuzz_packages[@]}") ;;
    lint) wanted+=("${lint_packages[@]}") ;;
    coverage) wanted+=("${coverage_packages[@]}") ;;
    profile) wanted+=("${profile_packages[@]}") ;;
    package) wanted+=("${package_packages[@]}") ;;
    all)
      wanted+=("${run_packages[@]}" "${test_packages[@]}" "${fuzz_packages[@]}"
        "${lint_packages[@]}" "${package_packages[@]}")
      ;;
    *) echo "setup: unknown group '$group'" >&2; usage ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${wanted[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# puppeteer-core for the browser test, as pinned by tests/live/package-lock.json, into the
# project's own tests/live/node_modules (it drives Debian's chromium; it downloads no browser).
npm_step() {
  case " $* " in *" test "* | *" all "*) ;; *) return 0 ;; esac
  [ -d tests/live/node_modules/puppeteer-core ] && return 0
  echo "setup: installing the browser test's npm packages"
  npm ci --prefix tests/live --no-audit --no-fund --ignore-scripts --loglevel=error
}

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup ($*): everything is installed"
  npm_step "$@"
  exit 0
fi

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
mkdir -p build
log=$(realpath build/setup.log)
# Appended, not emptied: an earlier group's install stays readable below its own header.
printf '\n##### setup %s: %s (as %s)\n' "$*" "$(date -u '+%Y-%m-%d %H:%M:%S UTC')" \
  "$(id -un)" >>"$log"
start=$SECONDS

# step DESCRIPTION COMMAND...: one line, the command's output in the log.
step() {
  local what=$1
  shift
  echo "setup: $what"
  echo "=== $what: $*" >>"$log"
  if ! "$@" >>"$log" 2>&1; then
    echo "setup: failed: $what; the output is in $log:" >&2
    tail -n 15 "$log" | sed 's/^/  /' >&2
    exit 1
  fi
}

step "updating the package lists" "${sudo[@]}" apt-get update
step "installing ${missing[*]}" "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y --no-install-recommends "${missing[@]}"
echo "setup: ${#missing[@]} packages installed in $((SECONDS - start)) s (log: $log)"
npm_step "$@"
