#!/usr/bin/env bash
# Shell benchmark: builds the program and the bare web view (Release), then
# measures inside a network namespace with only loopback. Figures go to
# standard output and bench/results/shell.json.
#   bash bench/shell/run.sh            (PELLVANE_BENCH_RUNS=5 by default)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
build="${PELLVANE_BENCH_BUILD_DIR:-build/bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLVANE_BUILD_BENCH=ON -DPELLVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${PELLVANE_JOBS:-2}" --target pellvane pellvane_bench_bare_view pellvane_bench_webchannel
PELLVANE_BUILD_DIR="$root/$build" scripts/in-netns.sh node bench/shell/run.mjs
echo
echo "WebChannel carrying one text of growing size (one message, as the bridge would):"
scripts/in-netns.sh bash -c '
  display=:$((200 + RANDOM % 500))
  Xvfb "$display" -nolisten tcp >/dev/null 2>&1 & xvfb=$!
  sleep 1
  [[ $(id -u) -eq 0 ]] && export QTWEBENGINE_DISABLE_SANDBOX=1
  DISPLAY="$display" "$0/bench/shell/pellvane_bench_webchannel" 1 16 64 2>/dev/null | grep MiB || true
  kill "$xvfb"' "$root/$build"
