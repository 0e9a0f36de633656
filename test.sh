#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: a normal build, then a build with
# AddressSanitizer and UndefinedBehaviorSanitizer (the test programs and z7cfg, which they run).
# Between them the Debian package is made from the normal build and checked
# (tools/check_package.sh). Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
# Cache keys relative to this folder, so clones in any folder share the ccache cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
source tools/deps.sh
z7_install_packages "${Z7_BUILD_PACKAGES[@]}"

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
# Most of the long tests wait for simulated meters at line speed: twice as many tests as cores.
echo "== tests"
ctest --test-dir build --output-on-failure -j "$((2 * jobs))"
echo "== Debian package from the test build"
tools/check_package.sh build

echo "== build with sanitizers"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZ7_SANITIZE=ON -DZ7_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs" --target z7_tests
echo "== tests with sanitizers"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tools/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure -j "$((2 * jobs))"
echo "== all tests passed"
