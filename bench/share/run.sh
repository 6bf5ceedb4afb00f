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
exec "$(dirname "$0")/../support/build_and_run.sh" bench/share/run.mjs pellvane pellvane_bench_bare_view
