#!/usr/bin/env bash
# The streamed share benchmark (not a test): builds the program (Release, with
# its test hooks) and the pages, then measures inside a loopback-only network
# namespace. Figures go to standard output and bench/results/share.json.
#   bash bench/share/run.sh                     (100 MiB, 1 GiB, 8 GiB, 1000 files; medians of 3)
#   PELLVANE_BENCH_QUICK=1 bash bench/share/run.sh   (a smoke run: small sizes, one run)
# Other knobs: PELLVANE_BENCH_SIZES=100M,1G  PELLVANE_BENCH_SMALL=1000
#   PELLVANE_BENCH_RUNS=3  PELLVANE_BENCH_PARTS=live,throughput,largest
#   PELLVANE_BENCH_THROUGHPUT=100M  PELLVANE_BENCH_LARGEST=8G  PELLVANE_BENCH_PROGRAM=0 (plain pages only)
#   PELLVANE_BENCH_SEEDERS=qtPlainFile,qtPlainMemory,chromiumPlainFile,chromiumPlainMemory
#   PELLVANE_BENCH_PROGRAM_BEFORE=<another pellvane binary> (throughput beside it)
#   PELLVANE_BENCH_PLAIN_MAX=1G (no plain page for larger files)
#   PELLVANE_BENCH_CACHE=cold|warm (cold drops the page cache before each
#   measurement when allowed, else every side reads warm)  PELLVANE_BENCH_DIR=/tmp
#   PELLVANE_BENCH_DATA=<folder> (keeps the data files there for later runs)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
build="${PELLVANE_BENCH_BUILD_DIR:-build/bench}"
if [[ "${PELLVANE_BENCH_NO_BUILD:-}" != 1 ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLVANE_TEST_HOOKS=ON -DPELLVANE_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j "${PELLVANE_JOBS:-2}" --target pellvane pellvane_bench_bare_view
fi
PELLVANE_BUILD_DIR="$root/$build" PELLVANE_TEST_HOOKS=1 scripts/in-netns.sh node bench/share/run.mjs
