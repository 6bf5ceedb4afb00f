#!/usr/bin/env bash
# Format and lint checks, run before anything is built so that a style slip
# fails in seconds. Each check is one line here.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# C++ as .clang-format says (the generated tray picture aside), in clang-format
# 14's hands (Debian 12's): later versions place a few braces differently
# (`struct stat st{}`), so elsewhere (Debian 13) the check is left to Debian 12.
if [[ "$(clang-format --version)" =~ version\ 14\. ]]; then
  git -C "$root" ls-files -z '*.cpp' '*.h' ':!:src/shell/tray/tray_icon_data.cpp' |
    (cd "$root" && xargs -0 clang-format --dry-run --Werror)
else
  echo "lint: C++ format not checked: it is clang-format 14's, this is $(clang-format --version)"
fi

# JavaScript in standard style: the pages, the download page, the program's
# tests and the benchmarks (the pinned linter lives in ui/node_modules).
(cd "$root/ui" && npm run --silent lint)
