#!/usr/bin/env bash
# Builds the Debian package of Pellvane into build/package/. The package kind
# "deb" is compiled into this build only.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLVANE_BUILD_TESTS=OFF \
  -DPELLVANE_PACKAGE_KIND=deb -DCMAKE_INSTALL_PREFIX=/usr "$@"
cmake --build build/package -j "${PELLVANE_JOBS:-2}"
(cd build/package && cpack -G DEB)
ls -1 build/package/*.deb
