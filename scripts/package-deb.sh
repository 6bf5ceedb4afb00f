#!/usr/bin/env bash
# Builds the Debian package of Pellvane into build/package/ (or the folder in
# PELLVANE_PACKAGE_BUILD_DIR). The package kind "deb" is compiled into this
# build only. Extra arguments go to cmake, e.g. a test build's update settings.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
build="${PELLVANE_PACKAGE_BUILD_DIR:-build/package}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLVANE_BUILD_TESTS=OFF \
  -DPELLVANE_PACKAGE_KIND=deb -DCMAKE_INSTALL_PREFIX=/usr "$@"
cmake --build "$build" -j "${PELLVANE_JOBS:-2}"
(cd "$build" && cpack -G DEB)
ls -1 "$build"/*.deb
