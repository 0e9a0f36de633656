#!/usr/bin/env bash
# Builds the Debian package from an existing build folder (default build/, the test build, so no
# program is compiled again) and checks it as an installation would see it: the files are there,
# the dependencies were computed, the desktop entry names a program and an icon of the package, and
# the programs run from a temporary root made with dpkg -x without writing into it. With --lintian,
# lintian checks the package as well and any error fails (its warnings are printed).
#
#   tools/check_package.sh [--lintian] [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
with_lintian=0
if [ "${1:-}" = "--lintian" ]; then
  with_lintian=1
  shift
fi
build=${1:-build}
source tools/deps.sh
z7_install_packages "${Z7_BUILD_PACKAGES[@]}"
[ $with_lintian -eq 1 ] && z7_install_packages "${Z7_PACKAGE_CHECK_PACKAGES[@]}"

fail() {
  echo "check_package: $*" >&2
  exit 1
}

echo "== package from $build"
[ -f "$build/CPackConfig.cmake" ] || fail "$build is no configured build folder"
rm -f "$build"/z7configurator_*.deb
work=$(mktemp -d)
window_pid=""
cleanup() {
  [ -n "$window_pid" ] && kill -TERM "$window_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# cpack prints its progress and "Generating dependency list" on its own; only a failure is shown.
(cd "$build" && cpack -G DEB >"$work/cpack.out" 2>&1) || { cat "$work/cpack.out" >&2; fail "cpack failed"; }
debs=("$build"/z7configurator_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack wrote no package"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
[ "$(basename "$deb")" = "z7configurator_${version}_${arch}.deb" ] || fail "unexpected name $(basename "$deb")"
echo "$(basename "$deb")"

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
  gzip -t "$root/usr/share/man/man1/$page.1.gz" || fail "manual page $page(1) is no gzip file"
  zcat "$root/usr/share/man/man1/$page.1.gz" | grep -q "^$page \\\\- " || fail "manual page $page(1) has no NAME line"
  zcat "$root/usr/share/man/man1/$page.1.gz" | grep -q '^\.SH "\?OPTIONS\|^\.SH "\?DESCRIPTION' ||
    fail "manual page $page(1) has no description"
done
zcat "$root/usr/share/man/man1/z7cfg.1.gz" | grep -q 'adduser' || fail "z7cfg(1) lacks the serial-port hint"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6serialport6 libc6; do
  echo "$depends" | grep -q "\\b$lib\\b" || fail "Depends lacks $lib (not computed?): $depends"
done

desktop=$root/usr/share/applications/z7configurator.desktop
desktop-file-validate "$desktop" || fail "desktop entry invalid"
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
read -r -a exec_cmd <<<"${exec_line//%[a-zA-Z]/}"
[ -x "$root/usr/bin/${exec_cmd[0]}" ] || fail "desktop entry Exec names no program of the package: $exec_line"
icon=$(sed -n 's/^Icon=//p' "$desktop")
compgen -G "$root/usr/share/icons/hicolor/*/apps/$icon.png" >/dev/null ||
  fail "desktop entry Icon=$icon has no icon in hicolor"

echo "== programs from the unpacked root"
# A fresh user: own home and runtime folder (so no running instance of the window interferes),
# the default data folder under the home.
export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
unset Z7_DATA_DIR XDG_DATA_HOME XDG_CONFIG_HOME
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
touch "$work/before"
sleep 1 # a file written in the same second as the mark would not be newer than it
bin=$root/usr/bin
[ "$("$bin/z7cfg" version)" = "z7cfg $version" ] || fail "z7cfg version: $("$bin/z7cfg" version)"
[ "$("$bin/z7cfg" --version)" = "z7cfg $version" ] || fail "z7cfg --version"
[ "$("$bin/z7-meter-sim" --version)" = "z7-meter-sim $version" ] || fail "z7-meter-sim --version"
decoded=$("$bin/z7cfg" decode --json 68 1C 1C 68 08 05 72 78 56 34 12 2D 2C 1B 04 2A 00 00 00 \
  04 06 39 30 00 00 C4 60 13 01 00 00 00 E0 16)
echo "$decoded" | grep -q '"id": *12345678' || fail "z7cfg decode: $decoded"
echo "$decoded" | grep -q '"value": *"12.345"' || fail "z7cfg decode (energy): $decoded"

# Starts the window (the command given), waits until it has written its settings into the
# user's data folder, and checks it is still running a few seconds later.
run_window() {
  local name=$1 ini=$HOME/.local/share/Z7_configurator/Z7_configurator.ini rc=0 i pid
  shift
  rm -f "$ini"
  "$@" >"$work/$name.out" 2>&1 &
  pid=$!
  window_pid=$pid # ended by the exit trap if this check fails before it ends the window
  for ((i = 0; i < 120; i++)); do
    [ -f "$ini" ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.5
  done
  sleep 3
  if ! kill -0 $pid 2>/dev/null; then
    wait $pid || rc=$?
    window_pid=""
    cat "$work/$name.out" >&2
    fail "$name ended by itself (exit code $rc)"
  fi
  kill -TERM $pid
  wait $pid || true
  window_pid=""
  [ -f "$ini" ] || fail "$name wrote no settings into $ini"
  if grep -q 'z7configurator:' "$work/$name.out"; then
    cat "$work/$name.out" >&2
    fail "$name reported an error"
  fi
  echo "$name: ran"
}
run_window "z7configurator --demo" "$bin/z7configurator" --demo
# The desktop entry's command, found on the PATH as a desktop would.
PATH=$bin:$PATH run_window "desktop entry (${exec_cmd[*]})" "${exec_cmd[@]}"

written=$(find "$root" -newer "$work/before")
[ -z "$written" ] || fail "written into the installed tree: $written"

if [ $with_lintian -eq 1 ]; then
  echo "== lintian"
  lintian_out=$(lintian --fail-on none "$deb" 2>&1 || true)
  echo "$lintian_out"
  if echo "$lintian_out" | grep -q '^E:'; then
    fail "lintian reports errors"
  fi
fi
echo "== package checked"
