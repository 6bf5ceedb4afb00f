#!/usr/bin/env bash
# Fuzzes each target for a chosen time, one after the other, at low priority.
# Usage: bench/fuzz.sh [seconds per target (default 600)] [target …]
#   targets: update_manifest semantic_version minisign installer page_request
#            launch_message display_form (default: all that were built)
# Builds build/fuzz (clang, -DPELLVANE_FUZZ=ON) when needed. What each run
# finds goes to build/fuzz-work/<target>/: new inputs in corpus/ (merge the
# useful ones into tests/fuzz/corpus/<target>/ with -merge=1), crashes, leaks
# and hangs in artifacts/, the log in <target>.log. Prints one line per target.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
shift || true
build="$root/build/fuzz"
work="$root/build/fuzz-work"
rss_limit_mb=2048

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DPELLVANE_FUZZ=ON -DPELLVANE_BUILD_SHELL=OFF -DPELLVANE_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "${PELLVANE_JOBS:-2}" >/dev/null

targets=("$@")
if ((${#targets[@]} == 0)); then
  for binary in "$build"/tests/fuzz/pellvane_fuzz_*; do targets+=("${binary##*/pellvane_fuzz_}"); done
fi

status=0
for target in "${targets[@]}"; do
  binary="$build/tests/fuzz/pellvane_fuzz_$target"
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  log="$work/$target.log"
  # One process at a time on a shared machine; the committed corpus is read, never written.
  if nice -n 10 "$binary" -max_total_time="$seconds" -rss_limit_mb="$rss_limit_mb" -timeout=25 \
    -print_final_stats=1 -artifact_prefix="$work/$target/artifacts/" \
    "$work/$target/corpus" "$root/tests/fuzz/corpus/$target" >"$log" 2>&1; then
    result="clean"
  else
    result="FOUND $(ls "$work/$target/artifacts" | tr '\n' ' ')"
    status=1
  fi
  runs="$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || echo '?')"
  cov="$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 || echo '?')"
  printf '%-18s %6ss %12s runs  %-22s %s\n' "$target" "$seconds" "$runs" "$cov" "$result"
done
exit "$status"
