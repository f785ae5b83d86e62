#!/usr/bin/env bash
# velmo-sim as an installed tool: `cmake --install` into a scratch prefix, and the Debian package
# that CPack makes, checked with dpkg-deb and unpacked into a scratch root. Each boots the
# installed example image with the installed velmo-sim.
#   install-test.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
fail() { echo "install test: $*" >&2; exit 1; }

# boot ROOT: the example image under ROOT booted twice with ROOT's velmo-sim, counting 0 and 1.
boot() {
  local root=$1
  "$root/bin/velmo-sim" --version > "$work/version" || fail "$root/bin/velmo-sim --version failed"
  grep -Eq '^velmo-sim [0-9]+\.[0-9]+\.[0-9]+' "$work/version" ||
    fail "$root/bin/velmo-sim --version does not name the version"
  "$root/bin/velmo-sim" "$root/share/velmo-sim/examples/reboot-counter.elf" --boots 2 \
    --eeprom "$work/$(basename "$root").eeprom" --expect-text "Reboot Count:" > "$work/boot.log" ||
    fail "the installed image did not boot (see $work/boot.log)"
  grep -q '|Reboot Count: 1 |' "$work/boot.log" || fail "the second boot did not count 1"
  "$root/bin/velmo-sim" "$root/share/velmo-sim/examples/reboot-counter.hex" \
    --eeprom-fault absent --expect-error 1 > "$work/boot-hex.log" ||
    fail "the installed .hex did not blink error code 1 (see $work/boot-hex.log)"
  for f in share/man/man1/velmo-sim.1 share/doc/velmo-sim/README.md \
    share/doc/velmo-sim/docs/getting-started.md share/doc/velmo-sim/LICENSE \
    share/velmo-sim/examples/velmo.gdbinit share/velmo-sim/examples/reboot-counter.bin; do
    [ -s "$root/$f" ] || fail "$f is not installed under $root"
  done
  head -n 1 "$root/share/man/man1/velmo-sim.1" | grep -q '^\.TH VELMO-SIM 1' ||
    fail "the man page has no .TH line"
  grep -q -- '--wall-limit' "$root/share/man/man1/velmo-sim.1" ||
    fail "the man page does not list the options"
}

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" ||
  fail "cmake --install failed (see $work/install.log)"
boot "$work/prefix"
echo "install test: the prefix install boots"

command -v dpkg-shlibdeps >/dev/null ||
  fail "dpkg-shlibdeps is not installed; bash scripts/setup.sh package installs it"
(cd "$build" && cpack -G DEB -B "$work/package" > "$work/cpack.log") ||
  fail "cpack failed (see $work/cpack.log)"
debs=("$work"/package/velmo-sim_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single velmo-sim .deb"
deb=${debs[0]}
[ "$(dpkg-deb -f "$deb" Package)" = velmo-sim ] || fail "the package is not called velmo-sim"
[[ "$(dpkg-deb -f "$deb" Version)" =~ ^[0-9]+\.[0-9]+\.[0-9]+ ]] || fail "the package has no version"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libdw1 libpng16-16 libcivetweb1; do
  [[ "$depends" == *"$lib"* ]] || fail "the package does not depend on $lib: $depends"
done
dpkg-deb -c "$deb" > "$work/contents"
for f in usr/bin/velmo-sim usr/share/man/man1/velmo-sim.1 usr/share/velmo-sim/examples/reboot-counter.elf \
  usr/share/doc/velmo-sim/README.md; do
  grep -q " \./$f\$" "$work/contents" || fail "the package holds no ./$f"
done
dpkg-deb -x "$deb" "$work/root"
boot "$work/root/usr"
echo "install test: $(basename "$deb") unpacks and boots"
rm -rf "$work"
