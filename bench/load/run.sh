#!/usr/bin/env bash
# Many receivers of one share of the real program (a benchmark, not a test):
# builds the program (Release, with its test hooks) and the download page,
# then measures inside a loopback-only network namespace. Figures go to
# standard output and bench/results/load.json.
#   bash bench/load/run.sh                          (100 MiB file and 1000 files to 1, 5, 20 receivers; a limit of 3 with 20 racing)
#   PELLVANE_BENCH_QUICK=1 bash bench/load/run.sh   (a smoke run: small shares, 1 and 3 receivers, 6 racing)
# Other knobs: PELLVANE_BENCH_FILE=100M  PELLVANE_BENCH_SMALL=1000
#   PELLVANE_BENCH_RECEIVERS=1,5,20  PELLVANE_BENCH_SHARES=file,folder
#   PELLVANE_BENCH_PARTS=load,limit  PELLVANE_BENCH_LIMIT=3
#   PELLVANE_BENCH_LIMIT_RECEIVERS=20  PELLVANE_BENCH_LIMIT_FILE=16M
#   PELLVANE_BENCH_RECEIVER_TIMEOUT=3600 (seconds a receiver may take)
#   PELLVANE_BENCH_SETTLE=60 (seconds the receivers left get once a limited share ended)
#   PELLVANE_BENCH_DIR=/tmp (scratch data and the receivers' profiles)
#   PELLVANE_BENCH_NO_BUILD=1 PELLVANE_BENCH_BUILD_DIR=build/dev (an existing build with test hooks)
exec "$(dirname "$0")/../support/build_and_run.sh" bench/load/run.mjs --download-page pellvane
