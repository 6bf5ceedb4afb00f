#!/usr/bin/env bash
# The throughput benchmark (not a test): builds the program (Release, with its
# test hooks), the bare Qt view and the download page, then measures inside a
# loopback-only network namespace. Figures go to standard output and
# bench/results/throughput-<time>.json.
#   bash bench/throughput/run.sh                      (100 MiB, medians of 3)
#   PELLVANE_BENCH_SIZES=100M,1G bash bench/throughput/run.sh   (1 GiB: about 25 minutes more on a quiet machine)
# Other knobs: PELLVANE_BENCH_RUNS=3  PELLVANE_BENCH_CASES=raw,plain,programPage,…
#   PELLVANE_BENCH_BEFORE=<folder with another build's pellvane and download/>
#   PELLVANE_BENCH_BUILD_DIR=build/bench  PELLVANE_BENCH_NO_BUILD=1  PELLVANE_BENCH_DIR=/tmp
exec "$(dirname "$0")/../support/build_and_run.sh" bench/throughput/run.mjs --download-page pellvane pellvane_bench_bare_view
