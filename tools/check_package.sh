#!/usr/bin/env bash
# Builds the Debian package from an existing build folder (default build/, the test build, so no
# program is compiled again) and checks it as an installation would see it: the files are there,
# the dependencies were computed, the programs run from a temporary root made with dpkg -x without
# writing into it, and lintian reports no errors (its warnings are printed).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
source tools/deps.sh
z7_install_packages "${Z7_PACKAGE_CHECK_PACKAGES[@]}"

fail() {
  echo "check_package: $*" >&2
  exit 1
}

echo "== package"
rm -f "$build"/z7configurator_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/z7configurator_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack wrote no package"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
[ "$(basename "$deb")" = "z7configurator_${version}_${arch}.deb" ] || fail "unexpected name $(basename "$deb")"
echo "$(basename "$deb")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg -x "$deb" "$root"

echo "== contents"
for f in usr/bin/z7configurator usr/bin/z7cfg usr/bin/z7-meter-sim \
  usr/share/applications/z7configurator.desktop \
  usr/share/icons/hicolor/scalable/apps/z7configurator.svg \
  usr/share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/z7configurator.png \
  usr/share/man/man1/{z7configurator,z7cfg,z7-meter-sim}.1.gz \
  usr/share/z7configurator/{sizes_z7.csv,sizes_z8.csv,report_template.htm} \
  usr/share/doc/z7configurator/{copyright,changelog.gz}; do
  [ -s "$root/$f" ] || fail "missing $f"
done
for page in z7configurator z7cfg z7-meter-sim; do
  zcat "$root/usr/share/man/man1/$page.1.gz" | grep -q '^\.SH "\?OPTIONS\|^\.SH "\?DESCRIPTION' ||
    fail "manual page $page(1) has no description"
done
zcat "$root/usr/share/man/man1/z7cfg.1.gz" | grep -q 'adduser' || fail "z7cfg(1) lacks the serial-port hint"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6serialport6' || fail "no computed dependencies"
grep -q '^Exec=z7configurator$' "$root/usr/share/applications/z7configurator.desktop" || fail "desktop entry Exec"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/z7configurator.desktop"
fi

echo "== programs from the unpacked root"
export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
export HOME=$work/home Z7_DATA_DIR=$work/data/
mkdir -p "$HOME" "$Z7_DATA_DIR"
touch "$work/before"
sleep 1 # a file written in the same second as the mark would not be newer than it
bin=$root/usr/bin
[ "$("$bin/z7cfg" version)" = "z7cfg $version" ] || fail "z7cfg version: $("$bin/z7cfg" version)"
[ "$("$bin/z7cfg" --version)" = "z7cfg $version" ] || fail "z7cfg --version"
[ "$("$bin/z7-meter-sim" --version)" = "z7-meter-sim $version" ] || fail "z7-meter-sim --version"
decoded=$("$bin/z7cfg" decode --json 68 1C 1C 68 08 05 72 78 56 34 12 2D 2C 1B 04 2A 00 00 00 \
  04 06 39 30 00 00 C4 60 13 01 00 00 00 E0 16)
echo "$decoded" | grep -q '"id": *12345678' || fail "z7cfg decode: $decoded"
set +e
timeout -s TERM 6 "$bin/z7configurator" --demo >"$work/gui.out" 2>&1
rc=$?
set -e
# 124: still running when the time was up, as a window should be.
[ $rc -eq 124 ] || { cat "$work/gui.out" >&2; fail "z7configurator --demo ended with $rc"; }
if grep -q 'z7configurator:' "$work/gui.out"; then
  cat "$work/gui.out" >&2
  fail "z7configurator --demo reported an error"
fi
written=$(find "$root" -newer "$work/before")
[ -z "$written" ] || fail "written into the installed tree: $written"

echo "== lintian"
lintian_out=$(lintian --fail-on none "$deb" 2>&1 || true)
echo "$lintian_out"
if echo "$lintian_out" | grep -q '^E:'; then
  fail "lintian reports errors"
fi
echo "== package checked"
