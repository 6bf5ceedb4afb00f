#!/usr/bin/env bash
# Builds everything and runs every test. Works on a fresh Debian 12 or 13 machine as root.
#   bash scripts/test.sh          every stage, as CI runs it
#   bash scripts/test.sh quick    the one-minute loop: lint, the core, the shell's
#                                 and the pages' unit tests (no browser, no program)
# Stages: format and lint, the core alone (no Qt, warnings as errors), the core
# under ASan+UBSan, the pages (unit and browser tests, with the large cases),
# the hub and the NAT lab, then the full program's tests. The browser tests
# (two files at a time) mostly wait on the network and the engines, so builds
# run beside them at a low priority: the full program, the core for Windows
# with its tests under Wine, and the fuzz targets over their corpora. Each
# stage's time is listed at the end, also when a stage fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="${PELLVANE_JOBS:-2}"
mode="${1:-all}"
case "$mode" in
  all | quick) ;;
  *)
    echo "usage: bash scripts/test.sh [quick]" >&2
    exit 2
    ;;
esac

# ccache where it is installed (a developer's machine); CI builds without it.
launchers=()
command -v ccache >/dev/null && launchers=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

started=$SECONDS
stage_names=()
stage_times=()
stage=""
stage_began=0
beside_names=()
beside_times=()
beside_pids=()
close_stage() {
  [[ -n "$stage" ]] || return 0
  stage_names+=("$stage")
  stage_times+=($((SECONDS - stage_began)))
  stage=""
}
# Each stage's heading says when it began; the summary gives each one's time.
step() {
  close_stage
  stage="$*"
  stage_began=$SECONDS
  printf '\n=== %s === (%dm%02ds in)\n' "$*" $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60))
}
summary() {
  local status=$?
  close_stage
  local pid
  for pid in "${beside_pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  printf '\n=== stage times (%s) ===\n' "$([[ $status == 0 ]] && echo passed || echo "FAILED, status $status")"
  local i
  for i in "${!stage_names[@]}"; do
    printf '%4dm%02ds  %s\n' $((stage_times[i] / 60)) $((stage_times[i] % 60)) "${stage_names[i]}"
  done
  for i in "${!beside_names[@]}"; do
    printf '%4dm%02ds  %s (beside the stages above)\n' $((beside_times[i] / 60)) $((beside_times[i] % 60)) "${beside_names[i]}"
  done
  printf '%4dm%02ds  total\n' $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60))
}
trap summary EXIT

step "dependencies"
bash scripts/install-deps.sh

step "format and lint"
bash scripts/lint.sh

step "core without Qt"
cmake -S . -B build/ci-core -G Ninja -DPELLVANE_BUILD_SHELL=OFF -DPELLVANE_WERROR=ON "${launchers[@]}" >/dev/null
cmake --build build/ci-core -j "$jobs"
ctest --test-dir build/ci-core --output-on-failure -j "$jobs"

# The full program, the shell's and the program's tests; the core's ran in
# the core's stage, built alike.
full_flags=(-DPELLVANE_WERROR=ON -DPELLVANE_TEST_HOOKS=ON -DPELLVANE_BUILD_CORE_TESTS=OFF "${launchers[@]}")
configure_full() {
  cmake -S . -B build/ci-full -G Ninja "${full_flags[@]}" >/dev/null
}

if [[ "$mode" == quick ]]; then
  step "the shell's unit tests"
  configure_full
  cmake --build build/ci-full -j "$jobs" --target pellvane_shell_unit_tests pellvane_instance_probe
  ctest --test-dir build/ci-full -L shell --output-on-failure -j "$jobs"

  step "the pages' unit tests"
  (cd ui && npm run --silent build && npm test)
  step "quick tests passed"
  exit 0
fi

step "core and the shell's unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/ci-asan -G Ninja -DPELLVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug "${launchers[@]}" >/dev/null
cmake --build build/ci-asan -j "$jobs" --target pellvane_core_tests pellvane_embed_tests \
  pellvane_shell_unit_tests pellvane_instance_probe
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$root/tests/data/sanitizers/lsan.supp" \
  ctest --test-dir build/ci-asan -L 'core|shell' --output-on-failure -j "$jobs"

# beside <name> <command…>: runs a build beside the next stages, at the lowest
# priority, its output in build/logs/ (named after it); finish_beside <name> waits
# for it and fails the run (with its log) if it failed.
mkdir -p build/logs
declare -A beside_pid_of=()
declare -A beside_began=()
beside_log() { echo "build/logs/${1//[^A-Za-z0-9]/-}.log"; }
beside() {
  local name="$1" niceness=19
  shift
  if [[ "$1" == --nice=* ]]; then
    niceness="${1#--nice=}"
    shift
  fi
  printf '\n=== %s === (beside the next stages; %s)\n' "$name" "$(beside_log "$name")"
  beside_began[$name]=$SECONDS
  setsid nice -n "$niceness" "$@" >"$(beside_log "$name")" 2>&1 &
  beside_pid_of[$name]=$!
  beside_pids+=($!)
}
finish_beside() {
  local name="$1" status=0
  wait "${beside_pid_of[$name]}" || status=$?
  beside_names+=("$name")
  beside_times+=($((SECONDS - beside_began[$name])))
  if [[ $status != 0 ]]; then
    tail -n 200 "$(beside_log "$name")"
    echo "=== $name FAILED (status $status); its whole output: $(beside_log "$name") ===" >&2
    exit "$status"
  fi
  echo "=== $name passed ==="
}

# The program's build comes first among them: its tests follow the pages.
# shellcheck disable=SC2016 # expanded by the inner shell
beside "the program's build" --nice=10 bash -c 'cmake -S . -B build/ci-full -G Ninja "${@:2}" >/dev/null &&
  cmake --build build/ci-full -j "$1"' _ "$jobs" "${full_flags[@]}"
# The libraries for Windows are built from Debian's sources once, then cached
# (~/.cache/pellvane/windows-deps).
beside "core for Windows (MinGW-w64), its tests under Wine" bash scripts/windows-core.sh
# A regression check, not a search: each committed input once, then a few
# thousand mutations per target. bench/fuzz.sh searches for longer.
# shellcheck disable=SC2016 # expanded by the inner shell
beside "fuzz targets over their corpora (libFuzzer, ASan+UBSan)" bash -c 'cmake -S . -B build/ci-fuzz -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPELLVANE_FUZZ=ON -DPELLVANE_BUILD_SHELL=OFF \
  -DPELLVANE_BUILD_TESTS=OFF "${@:2}" >/dev/null && cmake --build build/ci-fuzz -j "$1" &&
  ctest --test-dir build/ci-fuzz -L fuzz --output-on-failure' _ "$jobs" "${launchers[@]}"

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

step "the hub (tracker, TURN credentials with a real coturn, the page's host) and the NAT lab"
(cd hub && npm test)
scripts/in-netns.sh node --test tests/lab/nat-lab.test.mjs

step "the program's build, beside the pages"
finish_beside "the program's build"

step "program and its tests"
# The core's tests ran above, built the same way; here the shell's and the
# program's. The program tests take one engine at a time (a resource lock),
# except the few that mostly wait, which run beside the others; the core for
# Windows may still be building beside them.
ctest --test-dir build/ci-full -LE '^core$' --output-on-failure --timeout 900 -j "$jobs"

step "the fuzz targets and the core for Windows, beside the pages and the program's tests"
finish_beside "fuzz targets over their corpora (libFuzzer, ASan+UBSan)"
finish_beside "core for Windows (MinGW-w64), its tests under Wine"

step "all tests passed"
