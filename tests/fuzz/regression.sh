#!/usr/bin/env bash
# A fuzz target as a regression check: every committed input once, then a
# fixed number of mutated runs. New inputs go to a scratch folder, never into
# the committed corpus; a crash leaves its input there and fails the check.
# Usage: regression.sh <target> <corpus dir> <scratch dir> <runs> <rss limit MiB>
set -euo pipefail
target="$1" corpus="$2" scratch="$3" runs="$4" rss="$5"
rm -rf "$scratch"
mkdir -p "$scratch/new"
exec "$target" -runs="$runs" -rss_limit_mb="$rss" -timeout=25 -seed=1 -print_final_stats=1 \
  -artifact_prefix="$scratch/" "$scratch/new" "$corpus"
