#!/usr/bin/env bash
# Installs what is needed, builds Pellvane and starts it. Arguments are passed
# to the program (e.g. `bash scripts/run.sh --share ~/report.pdf`).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${PELLVANE_RUN_BUILD_DIR:-build/run}"

if [[ $(id -u) -eq 0 ]]; then
  bash scripts/install-deps.sh
else
  echo "run: not root, skipping scripts/install-deps.sh (run it as root once on a fresh machine)"
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${PELLVANE_JOBS:-2}" --target pellvane

# Qt's web engine will not start as root with its sandbox on (Qt's own variable).
if [[ $(id -u) -eq 0 ]]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: no display (DISPLAY is not set); start Pellvane from a desktop session" >&2
  exit 1
fi
exec "$build/pellvane" "$@"
