#!/usr/bin/env bash
# Builds the programs in Release and writes the Debian package z7configurator_<version>_<arch>.deb
# into this folder. Installs the Debian packages the build needs when they are missing (root or
# sudo needed once). BUILD_DIR names the build folder (default build-release).
set -euo pipefail
cd "$(dirname "$0")"
# Cache keys relative to this folder, so clones in any folder share the ccache cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
source tools/deps.sh
z7_install_packages "${Z7_BUILD_PACKAGES[@]}"

build=${BUILD_DIR:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZ7_BUILD_TESTS=OFF -DZ7_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/z7configurator_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
for deb in "$build"/z7configurator_*.deb; do
  mv "$deb" .
  echo "$(basename "$deb")"
done
