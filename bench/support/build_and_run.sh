#!/usr/bin/env bash
# Builds what a benchmark needs (Release, with the program's test hooks and the
# benchmarks) and runs its script inside a loopback-only network namespace.
#   bench/support/build_and_run.sh <script.mjs> [--download-page] <cmake target>...
# PELLVANE_BENCH_BUILD_DIR=build/bench  PELLVANE_BENCH_NO_BUILD=1  PELLVANE_JOBS=2
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
script="$1"
shift
page=0
if [[ "${1:-}" == --download-page ]]; then page=1; shift; fi
build="${PELLVANE_BENCH_BUILD_DIR:-build/bench}"
if [[ "${PELLVANE_BENCH_NO_BUILD:-}" != 1 ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLVANE_TEST_HOOKS=ON -DPELLVANE_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j "${PELLVANE_JOBS:-2}" --target "$@"
  if [[ $page == 1 ]]; then node web/download/build.mjs; fi
fi
PELLVANE_BUILD_DIR="$root/$build" PELLVANE_TEST_HOOKS=1 scripts/in-netns.sh node "$script"
