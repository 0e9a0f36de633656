#!/usr/bin/env bash
# Installs what is missing, builds, and starts the configurator connected to the built-in
# simulated meter. Arguments are passed to z7configurator.
set -euo pipefail
cd "$(dirname "$0")"
# Cache keys relative to this folder, so clones in any folder share the ccache cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
source tools/deps.sh
z7_install_packages "${Z7_BUILD_PACKAGES[@]}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
exec build/src/z7configurator --demo "$@"
