#!/usr/bin/env bash
# Builds everything and runs every test. Works on a fresh Debian 12 or 13 machine as root.
# Stages: format and lint, the core alone (no Qt, warnings as errors), the core
# built for Windows with its tests under Wine, the core under ASan+UBSan, the
# fuzz targets over their corpora, the pages (unit and browser tests, with the
# large cases), then the full program and its tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="${PELLVANE_JOBS:-2}"

started=$SECONDS
# Each stage's heading says when it began, so a run's log gives each stage's time.
step() { printf '\n=== %s === (%dm%02ds in)\n' "$*" $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60)); }

step "dependencies"
bash scripts/install-deps.sh

step "format and lint"
bash scripts/lint.sh

step "core without Qt"
cmake -S . -B build/ci-core -G Ninja -DPELLVANE_BUILD_SHELL=OFF -DPELLVANE_WERROR=ON >/dev/null
cmake --build build/ci-core -j "$jobs"
ctest --test-dir build/ci-core --output-on-failure -j "$jobs"

step "core for Windows (MinGW-w64), its tests under Wine"
# The libraries are built from Debian's sources once, then cached
# (~/.cache/pellvane/windows-deps).
bash scripts/windows-core.sh

step "core and the shell's unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/ci-asan -G Ninja -DPELLVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/ci-asan -j "$jobs" --target pellvane_core_tests pellvane_embed_tests \
  pellvane_shell_unit_tests pellvane_instance_probe
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$root/tests/data/sanitizers/lsan.supp" \
  ctest --test-dir build/ci-asan -L 'core|shell' --output-on-failure -j "$jobs"

step "fuzz targets over their corpora (libFuzzer, ASan+UBSan)"
# A regression check, not a search: each committed input once, then a few
# thousand mutations per target. bench/fuzz.sh searches for longer.
cmake -S . -B build/ci-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DPELLVANE_FUZZ=ON -DPELLVANE_BUILD_SHELL=OFF -DPELLVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build/ci-fuzz -j "$jobs"
ctest --test-dir build/ci-fuzz -L fuzz --output-on-failure

if [[ -f ui/build.mjs ]]; then
  step "pages"
  # With the large cases: a 4 GiB zip, and gigabytes through the download
  # page at a third of their size, which still holds them to flat memory (at
  # full size they take 25 minutes here; docs/performance.md has that run).
  (cd ui && npm run build && PELLVANE_LARGE_TESTS=1 npm test)
  if [[ -d ui/test/browser ]]; then
    (cd ui && PELLVANE_LARGE_TESTS=1 PELLVANE_LARGE_SCALE=0.35 npm run test:browser)
  fi
fi

step "program and its tests"
cmake -S . -B build/ci-full -G Ninja -DPELLVANE_WERROR=ON -DPELLVANE_TEST_HOOKS=ON >/dev/null
cmake --build build/ci-full -j "$jobs"
ctest --test-dir build/ci-full --output-on-failure --timeout 900

step "all tests passed"
